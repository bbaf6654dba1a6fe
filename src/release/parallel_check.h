// Comparing the files of a release with an installation on a few threads, with exactly the
// outcome of checking them one after another in manifest order.
//
// The ordering rule. Checked one after another, the entries stop at the first one that
// decides the answer: for a yes-or-no comparison, the first entry whose file does not match
// or cannot be checked (a link in its path, a file that cannot be read); for a download
// plan, the first entry that cannot be checked. Here entries are checked in any order, on
// any thread, and yet:
//   - every entry before the deciding one is checked completely, whatever happens later;
//   - the deciding entry is the one with the lowest manifest position among those that
//     decide, never the first one found: a later entry's read error cannot replace an
//     earlier mismatch, nor a later mismatch an earlier error;
//   - work on entries after the lowest deciding position known so far stops (not started,
//     or abandoned between two blocks), since nothing after the deciding entry counts;
//   - a failure is kept as the exception its entry threw (a file that cannot be hashed with
//     its path in the message, release/named_failure.h), and the caller's thread rethrows
//     that very exception.
// The caller then folds the verdicts in manifest order, as the loop one entry at a time
// would, and gets the same answer, the same plan or the same exception.
//
// Sizes are compared first, for every entry in manifest order, on one thread: a file whose
// size differs is never read. Files of the right size are then hashed in manifest order, so an
// early difference is found as early as one entry at a time would find it, except that the
// few files big enough to finish alone long after the others start first, on every thread
// but one. Meanwhile one thread opens the files ahead of the hashing threads and closes those
// they are done with, so that they only read and hash; then it hashes too. Each thread reads
// through one buffer of its own, whatever the size of the release.
//
// On a disk that pays for seeks, reading several files at once turns one sequential read into
// head movements: there the files are read one after another on one thread, in manifest
// order, the next block being read while the last one is hashed.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/progress.h"
#include "files/safe_paths.h"
#include "formats/manifest.h"

namespace valmorine {

enum class Verdict { matches, differs, failed };

// What file_matches gives one entry: true, false, or the exception it throws.
struct FileVerdict {
    Verdict verdict = Verdict::matches;
    std::exception_ptr failure;  // set when failed
};

// What file_matches would have answered: true or false, or its exception thrown again.
bool matches(const FileVerdict& file);

enum class DecidingEntry {
    first_difference_or_failure,  // a yes-or-no comparison
    first_failure,                // a download plan, which needs every difference
};

enum class Reading { files_at_once, one_file_at_a_time };

struct CheckThreads {
    unsigned workers = 1;  // the caller's own thread included
    Reading reading = Reading::files_at_once;
    std::size_t most_held_open = 4096;  // files opened ahead of the hashing and not yet closed
};

// What the volume's answer calls for: one file at a time where seeks are known to cost,
// `workers` threads where they are known not to or where the volume cannot say.
CheckThreads check_threads(std::optional<bool> seek_penalty, unsigned workers);

// The same for the volume that holds `folder`, on worker_count() threads.
CheckThreads check_threads_for(const std::filesystem::path& folder);

// The verdicts of `files` against `root`, in manifest order, up to and including the
// deciding entry under `rule` (all of them when no entry decides).
std::vector<FileVerdict> check_files(const std::filesystem::path& root, const std::vector<FileEntry>& files,
                                     DecidingEntry rule, const CheckThreads& threads);
// The same, stopped between two blocks of any thread once `cancelled` answers true (it is
// asked on every checking thread): then no verdict is given and it throws "Annule".
std::vector<FileVerdict> check_files(const std::filesystem::path& root, const std::vector<FileEntry>& files,
                                     DecidingEntry rule, const CheckThreads& threads,
                                     const CancelPredicate& cancelled);

// The half of file_matches that reads nothing: where the entry's file lies when it is a
// regular file of the entry's size, nothing when it cannot match.
std::optional<std::filesystem::path> file_of_entry_size(const std::filesystem::path& root, const FileEntry& entry);
// The same, the folders on the way asked once for all the entries one thread checks with
// `folders`.
std::optional<std::filesystem::path> file_of_entry_size(const std::filesystem::path& root, const FileEntry& entry,
                                                        PlainFolders& folders);

}  // namespace valmorine
