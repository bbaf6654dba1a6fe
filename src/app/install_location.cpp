/*
 * Derives the installation folder from the executable's path, going one folder higher for the
 * helper copy.
 */
#include "app/install_location.h"

#include <windows.h>

#include <string>
#include <utility>

#include "core/error.h"
#include "core/platform_path.h"
#include "selfupdate/helper_copy.h"

namespace valmorine {

InstallLocation locate_installation(const std::filesystem::path& executable) {
    InstallLocation location;
    location.executable_folder = executable.parent_path();
    location.helper_copy = named_as_helper(executable);
    // "C:/Game/.valmorine/self-helper.exe" gives "C:/Game", as does an ordinary executable
    // directly in "C:/Game".
    location.installation_folder =
        location.helper_copy ? location.executable_folder.parent_path() : location.executable_folder;
    return location;
}

std::filesystem::path running_executable_path() {
    auto path = running_executable_file();
    if (!path) throw Error("Chemin d'installation indisponible");
    // The dereferenced optional is an lvalue, so without the move the path would be copied.
    return std::move(*path);
}

}  // namespace valmorine
