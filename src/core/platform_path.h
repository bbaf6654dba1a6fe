// The form in which paths reach the platform's file functions. A legal 180-byte manifest path
// under the staging folder (".valmorine\stage\<64 hex>\") is past 260 characters for any
// installation folder, and the ordinary forms stop at 260 unless the whole system opted in to
// long paths. The extended-length form ("\\?\C:\..." or "\\?\UNC\server\share\...") has no
// such limit, but it is taken literally: it must be a full path with backslashes only, which
// the platform's full-path function makes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace valmorine {

// The platform's full path of a path that need not exist ("absolute" on failure).
std::filesystem::path absolute_path(const std::filesystem::path& path);

// The extended-length form of a full path as GetFullPathNameW gives it. A path already in a
// device or extended form is left as it is.
std::wstring extended_length(std::wstring_view full_path);

// The extended-length form of any path ("absolute" on failure).
std::wstring platform_path(const std::filesystem::path& path);

// The running executable's full path, asked into a buffer of 32768 UTF-16 units; nothing when
// the platform gives none or the path fills the buffer (it may be cut). Callers name the failure.
std::optional<std::filesystem::path> running_executable_file();

}  // namespace valmorine
