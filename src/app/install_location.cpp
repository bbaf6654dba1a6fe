#include "app/install_location.h"

#include <windows.h>

#include <string>

#include "core/error.h"
#include "selfupdate/helper_copy.h"

namespace valmorine {

InstallLocation locate_installation(const std::filesystem::path& executable) {
    InstallLocation location;
    location.executable_folder = executable.parent_path();
    location.helper_copy = named_as_helper(executable);
    location.installation_folder = location.helper_copy
                                       ? location.executable_folder.parent_path()
                                       : location.executable_folder;
    return location;
}

std::filesystem::path running_executable_path() {
    constexpr DWORD capacity = 32768;
    std::wstring buffer(capacity, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
    if (length == 0 || length >= capacity) throw Error("Chemin d'installation indisponible");
    buffer.resize(length);
    return buffer;
}

}  // namespace valmorine
