/*
 * Names and decisions used in swapping files and undoing the swap. Nothing here touches the disk:
 * callers pass in the digests and existence flags they found, and the answers follow from those
 * alone. An empty digest never counts as a match.
 */
#include "install/journal.h"

#include "core/ascii.h"
#include "trust/sha256.h"

namespace valmorine {

std::string backup_name(std::size_t position) {
    return std::string(backup_folder_name) + "/" + std::to_string(position);
}

std::string staging_name(const Release& release) { return "stage/" + sha256_hex(release.text); }

// The backup is tested first because its presence settles the matter, whatever `existed` says.
UndoAction undo_action(bool backup_exists, bool existed) {
    if (backup_exists) return UndoAction::restore_backup;
    // A new file that was placed goes; one not placed yet is simply absent.
    if (!existed) return UndoAction::remove_placed;
    // Existed and was never moved away.
    return UndoAction::leave;
}

bool installed_release_holds(std::string_view path, std::string_view current_digest, const Release& installed) {
    if (current_digest.empty()) return false;
    for (const FileEntry& file : installed.files) {
        if (file.path == path) return file.sha256 == current_digest;
    }
    return false;
}

// The pointer leads into `installed.files`, so it must not outlive that release or a change to the
// list.
const FileEntry* installed_entry_ignoring_case(std::string_view path, const Release& installed) {
    const std::string folded = ascii_lower(path);
    for (const FileEntry& file : installed.files) {
        if (ascii_lower(file.path) == folded) return &file;
    }
    return nullptr;
}

// Content matching neither the delete entry nor the installed release's digest for that path is
// refused.
bool deletion_allowed(const DeleteEntry& entry, std::string_view current_digest, const Release& installed) {
    if (!current_digest.empty() && current_digest == entry.sha256) return true;
    return installed_release_holds(entry.path, current_digest, installed);
}

// "a/b/c.txt" gives 2, a bare file name 0.
std::size_t parent_folder_count(std::string_view relative_path) {
    std::size_t count = 0;
    for (char c : relative_path) count += c == '/';
    return count;
}

}  // namespace valmorine
