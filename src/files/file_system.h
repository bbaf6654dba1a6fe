// Thin file-system queries with the failure texts the rest of the patcher expects. Paths reach
// the platform in their extended-length form, so no MAX_PATH limit applies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace valmorine {

enum class FileType { missing, regular, folder, other };

void make_directories(const std::filesystem::path& folder);
[[nodiscard]] bool path_exists(const std::filesystem::path& path);
FileType file_status(const std::filesystem::path& path);
// What file_status and file_size_of tell, and whether the name is a reparse point, from one
// question ("status" on failure).
struct FileFacts {
    FileType type = FileType::missing;
    std::uint64_t size = 0;  // of a regular file
    bool reparse_point = false;
};
FileFacts file_facts(const std::filesystem::path& path);
// The size of a regular file ("file_size" on failure).
std::uint64_t file_size_of(const std::filesystem::path& path);
// What any write to a file changes: its size and its last-write time. Nothing when the path
// cannot be queried (missing, refused).
struct FileStamp {
    std::uint64_t size = 0;
    std::uint64_t written = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// True when the folder holds nothing ("is_empty" on failure).
[[nodiscard]] bool folder_is_empty(const std::filesystem::path& folder);
bool remove_file(const std::filesystem::path& path);
// For the patcher's own trees (transaction, staging): read-only entries are removed too.
void remove_tree(const std::filesystem::path& path);
// The space available to the calling user on the folder's volume ("space" on failure).
std::uint64_t available_space(const std::filesystem::path& folder);
void require_free_space(const std::filesystem::path& folder, std::uint64_t needed);

// The decision of require_free_space: the need plus a 16 MiB margin must be available.
bool enough_free_space(std::uint64_t available, std::uint64_t needed);

// GetLastError() as an error code, for the file-system errors thrown here.
std::error_code last_system_error();

}  // namespace valmorine
