#include "files/file_system.h"

#include <windows.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/handles.h"
#include "core/platform_path.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t free_space_margin = 16777216;  // 16 MiB
// Above this, adding the margin would wrap past zero and make a huge need look tiny.
constexpr std::uint64_t largest_countable_need = UINT64_MAX - free_space_margin;

// The second code means that a folder higher up the path is absent, so the entry is absent too.
bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Calls `visit` with the name of each entry of the folder ("." and ".." left out) until it
// answers false; the operation names the failure.
template <typename Visit>
void for_each_entry(const fs::path& folder, const char* operation, Visit visit) {
    WIN32_FIND_DATAW found{};
    const UniqueFind search(FindFirstFileW((platform_path(folder) + L"\\*").c_str(), &found));
    if (!search) throw fs::filesystem_error(operation, folder, last_system_error());
    do {
        const std::wstring_view name = found.cFileName;
        // In a do-while loop, continue jumps to the condition, so the next entry is still fetched.
        if (name == L"." || name == L"..") continue;
        if (!visit(name)) return;
    } while (FindNextFileW(search.get(), &found));
    // FindNextFileW returns false both at the end and on failure; without this test a partial
    // listing would pass for a complete one.
    if (GetLastError() != ERROR_NO_MORE_FILES) throw fs::filesystem_error(operation, folder, last_system_error());
}

// With refuse, the read-only flag is left alone and whatever the platform then rejects is thrown.
enum class ReadOnly { refuse, clear };

// Removes one file, empty folder or link; a link is removed itself, never what it points to.
// False when nothing was there.
bool remove_entry(const fs::path& path, const char* operation, ReadOnly read_only) {
    const std::wstring target = platform_path(path);
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (is_missing(GetLastError())) return false;
        throw fs::filesystem_error(operation, path, last_system_error());
    }
    // The patcher's own trees hold game files moved there with their attributes; a
    // read-only one must not keep its tree, and with it the next update, from going.
    if (read_only == ReadOnly::clear && (attributes & FILE_ATTRIBUTE_READONLY)) {
        attributes &= ~FILE_ATTRIBUTE_READONLY;
        // SetFileAttributesW cannot set the directory bit, so it is masked out here but kept in
        // attributes, which choose the removal call below.
        const DWORD settable = attributes & ~FILE_ATTRIBUTE_DIRECTORY;
        // A file whose only attribute was read-only leaves 0, and FILE_ATTRIBUTE_NORMAL is how the
        // platform spells "no attributes".
        if (!SetFileAttributesW(target.c_str(), settable == 0 ? FILE_ATTRIBUTE_NORMAL : settable)) {
            throw fs::filesystem_error(operation, path, last_system_error());
        }
    }
    // A link to a folder carries the directory bit as well, so RemoveDirectoryW is the call that
    // removes it.
    const bool removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(target.c_str()) : DeleteFileW(target.c_str());
    if (!removed) throw fs::filesystem_error(operation, path, last_system_error());
    return true;
}

void remove_tree_entry(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(platform_path(path).c_str());
    const bool real_folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                             !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    // A link inside the tree is removed as a link: following it would delete files outside.
    if (real_folder) {
        // Names are collected first, so that the listing is over before the first deletion changes
        // the folder.
        std::vector<std::wstring> names;
        for_each_entry(path, "remove_all", [&](std::wstring_view name) {
            names.emplace_back(name);
            return true;
        });
        for (const std::wstring& name : names) remove_tree_entry(path / name);
    }
    // Runs after the children, since RemoveDirectoryW takes only an empty folder. The result is
    // ignored: an entry that is already gone, even the root of the tree, is no error.
    remove_entry(path, "remove_all", ReadOnly::clear);
}

}  // namespace

// Call it right after the failed call, before another platform call overwrites the thread's last
// error.
std::error_code last_system_error() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

void make_directories(const fs::path& folder) {
    // The missing folders, deepest first, found by climbing to the first one that exists.
    std::vector<std::wstring> missing;
    std::wstring current = platform_path(folder);
    for (;;) {
        const DWORD attributes = GetFileAttributesW(current.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                throw fs::filesystem_error("create_directories", folder,
                                           std::make_error_code(std::errc::not_a_directory));
            }
            break;
        }
        // Only absence lets the climb go on; an access refusal, for example, says nothing about
        // whether the folder exists.
        if (!is_missing(GetLastError())) throw fs::filesystem_error("create_directories", folder, last_system_error());
        missing.push_back(current);
        const std::size_t cut = current.find_last_of(L'\\');
        if (cut == std::wstring::npos || cut < 4) break;  // nothing above the "\\?\" prefix
        // For "\\?\C:\a\b" the climb tries "\\?\C:\a", then "\\?\C:"; the next backslash, at index
        // 3, belongs to the prefix and ends it.
        current.resize(cut);
    }
    // Walked backwards, because CreateDirectoryW makes one level and needs the parent to exist.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may have created the folder since the climb, so a name already taken is
        // accepted.
        if (!CreateDirectoryW(it->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            throw fs::filesystem_error("create_directories", folder, last_system_error());
        }
    }
}

std::uint64_t file_size_of(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(platform_path(path).c_str(), GetFileExInfoStandard, &data)) {
        throw fs::filesystem_error("file_size", path, last_system_error());
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        throw fs::filesystem_error("file_size", path, std::make_error_code(std::errc::is_a_directory));
    }
    // The high half is widened before the shift: high 1 and low 0 give 4294967296.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool path_exists(const fs::path& path) {
    if (GetFileAttributesW(platform_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    if (is_missing(GetLastError())) return false;
    // A refused query throws instead of answering false, so callers never take an unreadable entry
    // for a missing one.
    throw fs::filesystem_error("exists", path, last_system_error());
}

FileType file_status(const fs::path& path) { return file_facts(path).type; }

FileFacts file_facts(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(platform_path(path).c_str(), GetFileExInfoStandard, &data)) {
        if (is_missing(GetLastError())) return FileFacts{};
        throw fs::filesystem_error("status", path, last_system_error());
    }
    FileFacts facts;
    facts.reparse_point = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        facts.type = FileType::folder;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
        facts.type = FileType::other;
    } else {
        facts.type = FileType::regular;
        facts.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return facts;
}

// Folders are not refused here, unlike in file_size_of. A failed query gives nothing, but making
// the full path can still throw.
std::optional<FileStamp> file_stamp(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(platform_path(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
    return FileStamp{join(data.nFileSizeHigh, data.nFileSizeLow),
                     join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime)};
}

// A folder that cannot be listed throws, so a missing one never counts as empty.
bool folder_is_empty(const fs::path& folder) {
    bool empty = true;
    for_each_entry(folder, "is_empty", [&](std::wstring_view) {
        empty = false;
        return false;  // one entry is enough
    });
    return empty;
}

// The attributes pick the call, so an empty folder is removed too; false means that nothing was
// there.
bool remove_file(const fs::path& path) { return remove_entry(path, "remove", ReadOnly::refuse); }

void remove_tree(const fs::path& path) { remove_tree_entry(path); }

bool enough_free_space(std::uint64_t available, std::uint64_t needed) {
    // The first test must come first, as it keeps the sum from wrapping. A need of 104857600 bytes
    // passes from 121634816 available.
    return needed <= largest_countable_need && available >= needed + free_space_margin;
}

std::uint64_t available_space(const fs::path& folder) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
        throw fs::filesystem_error("space", folder, last_system_error());
    }
    return available.QuadPart;
}

void require_free_space(const fs::path& folder, std::uint64_t needed) {
    // An uncountable need is refused before the volume is queried, so it gives this text even
    // where the query would fail.
    if (needed > largest_countable_need) throw Error("Espace disque insuffisant");
    if (!enough_free_space(available_space(folder), needed)) throw Error("Espace disque insuffisant");
}

}  // namespace valmorine
