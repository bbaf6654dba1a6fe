// Paths that cannot leave their folder or pass through a reparse point.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/platform_path.h"
#include "files/file_system.h"

namespace valmorine {

// Throws "Reparse point interdit" when any existing prefix of the absolute path, from the
// first folder below the volume root down to the last name, is a reparse point (link,
// junction, mount point).
void refuse_reparse_points(const std::filesystem::path& path);

// The relative name (checked with check_manifest_path) under the absolute base folder.
std::filesystem::path join_under(const std::filesystem::path& base, std::string_view relative);

// The folders that one comparison of many files under one base has found not to be reparse
// points, so that each folder is asked about once rather than once for every file below it
// (under Wine each question costs a walk of the whole path). For reads that last a moment;
// whatever writes checks its path afresh. One for each thread: a lock shared by the threads
// would cost more under Wine than the questions it saves.
class PlainFolders {
public:
    // refuse_reparse_points for every folder of the absolute path, not its last name.
    void refuse_in_folders(const std::filesystem::path& absolute);

private:
    std::unordered_set<std::wstring> plain_;
};

// What a manifest path names under the base, found as join_under checks it: the folders
// through `folders`, the last name with one question that also gives its type and size.
struct FoundFile {
    std::filesystem::path path;
    FileType type = FileType::missing;
    std::uint64_t size = 0;  // of a regular file
};
FoundFile find_under(const std::filesystem::path& base, std::string_view relative, PlainFolders& folders);

// A fixed internal name of the transaction under the base, without the path rules.
std::filesystem::path join_fixed(const std::filesystem::path& base, std::string_view fixed_name);

}  // namespace valmorine
