/*
 * Turns any path into the prefixed form that file calls take, in two steps: the platform makes it
 * full, then a prefix is chosen from its first characters. The order matters, as nothing resolves
 * ".." or forward slashes once the prefix is there.
 */
#include "core/platform_path.h"

#include <windows.h>

#include <system_error>

namespace valmorine {
namespace fs = std::filesystem;

fs::path absolute_path(const fs::path& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) {
            throw fs::filesystem_error("absolute", path,
                                       std::error_code(static_cast<int>(GetLastError()), std::system_category()));
        }
        // Too small a buffer reports the size it needs, terminator included.
        if (length < buffer.size()) {
            buffer.resize(length);
            return fs::path(buffer);
        }
        // The reported size lets the next call fit; the loop asks again in case the current
        // directory has changed to a longer one meanwhile.
        buffer.resize(length);
    }
}

std::wstring extended_length(std::wstring_view full_path) {
    // Tested first, because these forms also begin with the two backslashes of a network path.
    if (full_path.starts_with(L"\\\\?\\") || full_path.starts_with(L"\\\\.\\")) return std::wstring(full_path);
    if (full_path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(full_path.substr(2));
    return L"\\\\?\\" + std::wstring(full_path);
}

std::wstring platform_path(const std::filesystem::path& path) { return extended_length(absolute_path(path).native()); }

std::optional<std::filesystem::path> running_executable_file() {
    constexpr DWORD capacity = 32768;
    std::wstring buffer(capacity, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
    if (length == 0 || length >= capacity) return std::nullopt;
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

}  // namespace valmorine
