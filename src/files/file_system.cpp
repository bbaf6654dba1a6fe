#include "files/file_system.h"

#include <windows.h>

#include "core/error.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t free_space_margin = 16777216;  // 16 MiB
constexpr std::uint64_t largest_countable_need = UINT64_MAX - free_space_margin;

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

enum class ReadOnly { refuse, clear };

// Removes one file, empty folder or link; a link is removed itself, never what it points to.
// False when nothing was there.
bool remove_entry(const fs::path& path, const char* operation, ReadOnly read_only) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (is_missing(GetLastError())) return false;
        throw fs::filesystem_error(operation, path, last_system_error());
    }
    // The patcher's own trees hold game files moved there with their attributes; a
    // read-only one must not keep its tree, and with it the next update, from going.
    if (read_only == ReadOnly::clear && (attributes & FILE_ATTRIBUTE_READONLY)) {
        attributes &= ~FILE_ATTRIBUTE_READONLY;
        const DWORD settable = attributes & ~FILE_ATTRIBUTE_DIRECTORY;
        if (!SetFileAttributesW(path.c_str(), settable == 0 ? FILE_ATTRIBUTE_NORMAL : settable)) {
            throw fs::filesystem_error(operation, path, last_system_error());
        }
    }
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                                 : DeleteFileW(path.c_str());
    if (!removed) throw fs::filesystem_error(operation, path, last_system_error());
    return true;
}

void remove_tree_entry(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool real_folder = attributes != INVALID_FILE_ATTRIBUTES &&
                             (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                             !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    // A link inside the tree is removed as a link: following it would delete files outside.
    if (real_folder) {
        std::error_code failure;
        for (fs::directory_iterator it(path, failure), end; !failure && it != end; it.increment(failure)) {
            remove_tree_entry(it->path());
        }
        if (failure) throw fs::filesystem_error("remove_all", path, failure);
    }
    remove_entry(path, "remove_all", ReadOnly::clear);
}

}  // namespace

std::error_code last_system_error() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

void make_directories(const fs::path& folder) {
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure) throw fs::filesystem_error("create_directories", folder, failure);
}

std::uint64_t file_size_of(const fs::path& path) {
    std::error_code failure;
    const std::uint64_t size = fs::file_size(path, failure);
    if (failure) throw fs::filesystem_error("file_size", path, failure);
    return size;
}

bool path_exists(const fs::path& path) {
    std::error_code failure;
    const bool exists = fs::exists(path, failure);
    if (failure) throw fs::filesystem_error("exists", path, failure);
    return exists;
}

FileType file_status(const fs::path& path) {
    std::error_code failure;
    const fs::file_status status = fs::status(path, failure);
    switch (status.type()) {
        case fs::file_type::not_found: return FileType::missing;
        case fs::file_type::regular: return FileType::regular;
        case fs::file_type::directory: return FileType::folder;
        default: break;
    }
    if (failure) throw fs::filesystem_error("status", path, failure);
    return FileType::other;
}

bool remove_file(const fs::path& path) { return remove_entry(path, "remove", ReadOnly::refuse); }

void remove_tree(const fs::path& path) { remove_tree_entry(path); }

bool enough_free_space(std::uint64_t available, std::uint64_t needed) {
    return needed <= largest_countable_need && available >= needed + free_space_margin;
}

void require_free_space(const fs::path& folder, std::uint64_t needed) {
    if (needed > largest_countable_need) throw Error("Espace disque insuffisant");
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
        throw fs::filesystem_error("space", folder, last_system_error());
    }
    if (!enough_free_space(available.QuadPart, needed)) throw Error("Espace disque insuffisant");
}

}  // namespace valmorine
