#include "app/install_location.h"

#include <windows.h>

#include <string>

#include "core/error.h"
#include "core/text.h"

namespace valmorine {

InstallLocation locate_installation(const std::filesystem::path& executable) {
    InstallLocation location;
    location.executable_folder = executable.parent_path();
    location.helper_copy =
        ascii_lower(utf16_to_utf8(executable.filename().wstring())) == "self-helper.exe";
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
