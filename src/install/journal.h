// The records a transaction leaves in ".valmorine/transaction", and the decisions taken
// from them, as plain functions of their inputs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "formats/manifest.h"
#include "formats/transaction_intent.h"

namespace valmorine {

// Fixed names under the state folder.
inline constexpr std::string_view transaction_folder_name = "transaction";
inline constexpr std::string_view backup_folder_name = "transaction/backup";
inline constexpr std::string_view intent_name = "transaction/intent";
inline constexpr std::string_view active_name = "transaction/active";
inline constexpr std::string_view active_next_name = "transaction/active.next";
inline constexpr std::string_view installed_name = "installed.rpm";
inline constexpr std::string_view installed_next_name = "installed.next";

// "transaction/backup/<position>"
std::string backup_name(std::size_t position);

// "stage/<sha256 of the manifest text>": one staging folder per exact manifest.
std::string staging_name(const Release& release);

// What undoing one target means, from what is on disk.
enum class UndoAction { restore_backup, remove_placed, leave };
UndoAction undo_action(bool backup_exists, bool existed);

// Whether the installed release has a FILE entry for exactly this path with this digest;
// `current_digest` is empty when the path is not a regular file.
[[nodiscard]] bool installed_release_holds(std::string_view path, std::string_view current_digest,
                                           const Release& installed);

// The installed release's FILE entry at this path, letter case aside: Windows names compare
// without it, so "data/X" of an old release stands where a new release needs "data/x".
// Null when the installed release has none.
[[nodiscard]] const FileEntry* installed_entry_ignoring_case(std::string_view path, const Release& installed);

// A file may be deleted only while it still holds what the DELETE entry or the installed
// release says it holds.
[[nodiscard]] bool deletion_allowed(const DeleteEntry& entry, std::string_view current_digest,
                                    const Release& installed);

// The number of folders between a relative path and its root ("a/b/c.txt" has two).
std::size_t parent_folder_count(std::string_view relative_path);

}  // namespace valmorine
