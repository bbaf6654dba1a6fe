/*
 * Tells whether the files under a root agree with a release, and which must be fetched if not.
 * Whole-release questions go through check_files, whose verdicts keep manifest order; matches
 * reads them one by one and rethrows a stored failure. The shorter overloads only supply threads
 * or an empty cancel predicate.
 */
#include "release/installed_state.h"

#include <exception>
#include <limits>
#include <optional>

#include "core/error.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "release/named_failure.h"
#include "trust/sha256.h"

namespace valmorine {
namespace fs = std::filesystem;

bool file_matches(const fs::path& root, const FileEntry& entry) {
    const std::optional<fs::path> path = file_of_entry_size(root, entry);
    return path && sha256_of_file_named(*path, entry.path) == entry.sha256;
}

bool installation_matches(const fs::path& root, const Release& release) {
    return installation_matches(root, release, check_threads_for(root));
}

bool installation_matches(const fs::path& root, const Release& release, const CheckThreads& threads) {
    // The verdicts stop at the deciding entry: if entry 3 differs and entry 5 cannot be read, the
    // answer is false, not an exception.
    for (const FileVerdict& file :
         check_files(root, release.files, DecidingEntry::first_difference_or_failure, threads)) {
        if (!matches(file)) return false;
    }
    // Presence alone counts here; the entry's digest is not compared.
    for (const DeleteEntry& entry : release.deletes) {
        if (path_exists(join_under(root, entry.path))) return false;
    }
    return true;
}

DownloadPlan plan_downloads(const fs::path& root, const Release& release) {
    return plan_downloads(root, release, check_threads_for(root));
}

DownloadPlan plan_downloads(const fs::path& root, const Release& release, const CheckThreads& threads) {
    return plan_downloads(root, release, threads, CancelPredicate{});
}

DownloadPlan plan_downloads(const fs::path& root, const Release& release, const CheckThreads& threads,
                            const CancelPredicate& cancelled) {
    const std::vector<FileVerdict> files =
        check_files(root, release.files, DecidingEntry::first_failure, threads, cancelled);
    DownloadPlan plan;
    // The list is shorter than release.files only when its last verdict is a failure, which
    // matches rethrows, so no partial plan is returned.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (matches(files[i])) continue;
        const FileEntry& entry = release.files[i];
        // Subtracting first keeps the test itself from wrapping.
        if (entry.size > std::numeric_limits<std::uint64_t>::max() - plan.total) {
            throw Error("Taille totale trop grande");
        }
        plan.total += entry.size;
        plan.entries.push_back(entry);
    }
    return plan;
}

}  // namespace valmorine
