#include "install/staged_downloads.h"

#include <optional>
#include <vector>

#include "core/error.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "install/best_effort.h"
#include "install/delta_download.h"
#include "install/delta_plan.h"
#include "transport/transport.h"

namespace valmorine {
namespace fs = std::filesystem;

void stage_downloads(const fs::path& root, const DownloadPlan& plan, const fs::path& stage, const CheckThreads& threads,
                     Transport& transport, const CancelPredicate& cancelled, const ProgressCallback& progress,
                     StagingCounters& counters) {
    const std::vector<FileVerdict> staged = check_files(stage, plan.entries, DecidingEntry::first_failure, threads);
    for (std::size_t k = 0; k < plan.entries.size(); ++k) {
        const FileEntry& entry = plan.entries[k];
        if (cancelled()) throw Error("Annule : telechargements conserves pour reprise");
        const fs::path destination = join_under(stage, entry.path);
        make_directories(destination.parent_path());
        if (!matches(staged.at(k))) {
            // Each report's `total` is what this entry has to fetch: its size for a whole
            // download, the missing ranges for a rebuild from the installed copy.
            std::uint64_t object_transferred = 0;
            const auto forward = [&](const Progress& report) {
                object_transferred = report.transferred;
                progress(Progress{report.text + " : " + entry.path, counters.verified + report.done,
                                  counters.total - entry.size + report.total,
                                  counters.transferred + object_transferred});
            };
            const fs::path installed = join_under(root, entry.path);
            const std::optional<std::uint64_t> old_size =
                file_status(installed) == FileType::regular ? std::optional(file_size_of(installed)) : std::nullopt;
            DeltaOutcome delta;
            if (!path_exists(destination) && delta_wanted(entry.size, old_size)) {
                delta = stage_by_delta(transport, entry, installed, join_fixed(stage, delta_work_name), destination,
                                       cancelled, forward);
                counters.transferred += delta.transferred;
                object_transferred = 0;
                if (!delta.fallback.empty()) {
                    log_quietly(root, "Reconstruction abandonnee pour " + entry.path + " : " + delta.fallback);
                }
            }
            if (delta.built) {
                // The rebuilt file was checked as it was written; the bar counts what was fetched.
                counters.total -= entry.size - delta.fetched;
                counters.verified += delta.fetched;
                progress(Progress{"Telechargement verifie", counters.verified, counters.total, counters.transferred});
                continue;
            }
            transport.download_object(entry, destination, cancelled, forward);
            counters.transferred += object_transferred;
            if (!file_matches(stage, entry)) {
                remove_file(destination);
                throw Error("Integrite du telechargement invalide");
            }
        }
        counters.verified += entry.size;
        progress(Progress{"Telechargement verifie", counters.verified, counters.total, counters.transferred});
    }
}


}  // namespace valmorine
