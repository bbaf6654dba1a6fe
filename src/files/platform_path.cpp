#include "files/platform_path.h"

#include "files/safe_paths.h"

namespace valmorine {

std::wstring extended_length(std::wstring_view full_path) {
    if (full_path.starts_with(L"\\\\?\\") || full_path.starts_with(L"\\\\.\\")) return std::wstring(full_path);
    // \\server\share becomes \\?\UNC\server\share here.
    if (full_path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(full_path.substr(2));
    return L"\\\\?\\" + std::wstring(full_path);
}

std::wstring platform_path(const std::filesystem::path& path) {
    return extended_length(absolute_path(path).native());
}

}  // namespace valmorine
