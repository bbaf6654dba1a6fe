#include "install/staged_downloads.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "install/best_effort.h"
#include "install/delta_choice.h"
#include "install/delta_download.h"
#include "install/delta_plan.h"
#include "install/download_scheduler.h"
#include "transport/transport.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

// What the download of one plan entry ended with, for the caller's thread.
struct Staged {
    std::uint64_t transferred = 0;  // network bytes of this entry, rebuild and whole download together
    bool in_parts = false;          // fetched whole first, in parts side by side
    bool tried_delta = false;
    DeltaOutcome delta;
};

// Whether the entry would be rebuilt from its installed copy rather than fetched whole.
bool rebuild_candidate(const fs::path& root, const FileEntry& entry, const FileVerdict& staged_verdict,
                       const fs::path& stage) {
    if (matches(staged_verdict) || path_exists(join_under(stage, entry.path))) return false;
    const fs::path installed = join_under(root, entry.path);
    return file_status(installed) == FileType::regular && delta_wanted(entry.size, file_size_of(installed));
}

// Brings one plan entry into the staging folder, checked against its entry, on a connection's
// thread. A complete staged file from an earlier run is kept as it is; a partial one is
// resumed. A large file with a large installed copy is first rebuilt from that copy, when the
// server helps and the line favours it, unless it is the one fetched whole first to time the
// line (delta_choice.h), over `whole_first` connections side by side when it parts.
// Reports carry this entry's own counters.
void stage_entry(const fs::path& root, const FileEntry& entry, std::size_t job, const FileVerdict& staged_verdict,
                 const fs::path& stage, Transport& transport, const RebuildConnections& rebuild_connections,
                 unsigned whole_first, const CancelPredicate& stopped, const ProgressCallback& report, Staged& result) {
    if (stopped()) throw Error("Annule : telechargements conserves pour reprise");
    const fs::path destination = join_under(stage, entry.path);
    make_directories(destination.parent_path());
    if (matches(staged_verdict)) return;

    std::uint64_t object_transferred = 0;
    const auto forward = [&](const Progress& record) {
        object_transferred = record.transferred;
        Progress shown = record;
        shown.transferred = result.transferred + object_transferred;
        report(shown);
    };
    const fs::path installed = join_under(root, entry.path);
    const std::optional<std::uint64_t> old_size =
        file_status(installed) == FileType::regular ? std::optional(file_size_of(installed)) : std::nullopt;
    const bool fresh = !path_exists(destination);
    if (whole_first == 0 && fresh && delta_wanted(entry.size, old_size)) {
        result.tried_delta = true;
        result.delta = stage_by_delta(transport, entry, installed, join_fixed(stage, delta_work_name(job)),
                                      destination, rebuild_connections, stopped, forward);
    } else if (fresh && whole_first_parts(entry.size, whole_first).size() >= 2) {
        result.in_parts = true;
        result.delta = stage_in_parts(transport, entry, join_fixed(stage, delta_work_name(job)), destination,
                                      whole_first, stopped, forward);
    }
    if (result.tried_delta || result.in_parts) {
        result.transferred += result.delta.transferred;
        object_transferred = 0;
        // The built file was checked as it was written.
        if (result.delta.built) return;
    }
    const std::optional<std::string> digest = transport.download_hashed(entry, destination, stopped, forward);
    result.transferred += object_transferred;
    // Hashed as it was written, or read again here: the same check of size and digest.
    const bool intact = digest ? *digest == entry.sha256 && file_status(destination) == FileType::regular &&
                                     file_size_of(destination) == entry.size
                               : file_matches(stage, entry);
    if (!intact) {
        remove_file(destination);
        throw Error("Integrite du telechargement invalide");
    }
}

// The rebuilds and whole downloads of one update, and what the line looked like, once.
void log_transfer_choice(const fs::path& root, std::size_t rebuilt, std::size_t whole, std::size_t by_estimate,
                         const LineFigures& line) {
    log_quietly(root, "Transfert : " + std::to_string(rebuilt) + " fichier(s) reconstruit(s), " +
                          std::to_string(whole) + " entier(s) dont " + std::to_string(by_estimate) +
                          " par estimation ; " + describe_line(line));
}

}  // namespace

void stage_downloads(const fs::path& root, const DownloadPlan& plan, const fs::path& stage, const CheckThreads& threads,
                     Transport& transport, const CancelPredicate& cancelled, const ProgressCallback& progress,
                     StagingCounters& counters) {
    const std::vector<FileVerdict> staged = check_files(stage, plan.entries, DecidingEntry::first_failure, threads);
    std::vector<Staged> results(plan.entries.size());
    // The latest record of each entry in flight: at most one per connection.
    std::map<std::size_t, Progress> in_flight;
    std::size_t rebuilt = 0, whole_after_try = 0, by_estimate = 0;

    const auto report_all = [&](const std::string& text) {
        Progress all{text, counters.verified, counters.total, counters.transferred};
        for (const auto& [job, record] : in_flight) {
            // Each record's `total` is what its entry has to fetch: its size for a whole
            // download, the missing ranges for a rebuild from the installed copy.
            all.done += record.done;
            all.total = all.total - plan.entries[job].size + record.total;
            all.transferred += record.transferred;
        }
        progress(all);
    };

    // The first of several rebuild candidates comes whole while the others start rebuilding:
    // its body times the line for their checks after each range. It takes the connections the
    // others leave over, in parts side by side, so that the meter also sees what several
    // connections bring together (one connection under Wine does not fill a fast line).
    std::optional<std::size_t> whole_first;
    std::size_t candidates = 0;
    for (std::size_t job = 0; job != plan.entries.size(); ++job) {
        if (!rebuild_candidate(root, plan.entries[job], staged[job], stage)) continue;
        if (candidates++ == 0) whole_first = job;
    }
    if (!fetch_one_whole_first(candidates, transport.line())) whole_first.reset();

    DownloadJobs jobs;
    jobs.count = plan.entries.size();
    jobs.connections = transport.connections();
    jobs.cancelled_text = "Annule : telechargements conserves pour reprise";
    // A rebuild's ranges share the connections the plan leaves free: with fewer entries than
    // connections, each entry gets its part of them, so that no more are ever open at once.
    const auto at_once = static_cast<unsigned>(std::min<std::size_t>(jobs.connections, std::max<std::size_t>(1, jobs.count)));
    const RebuildConnections rebuild_connections{std::max<unsigned>(1, jobs.connections / at_once), at_once};
    const unsigned whole_first_connections =
        rebuild_connections.ranges + (jobs.connections - at_once * rebuild_connections.ranges);
    jobs.run = [&](std::size_t job, const CancelPredicate& stopped, const ProgressCallback& report) {
        stage_entry(root, plan.entries[job], job, staged.at(job), stage, transport, rebuild_connections,
                    whole_first == job ? whole_first_connections : 0, stopped, report, results[job]);
    };
    jobs.on_report = [&](std::size_t job, const Progress& record) {
        in_flight[job] = record;
        report_all(record.text + " : " + plan.entries[job].path);
    };
    jobs.on_finished = [&](std::size_t job) {
        in_flight.erase(job);
        const FileEntry& entry = plan.entries[job];
        Staged& result = results[job];
        counters.transferred += result.transferred;
        if (result.in_parts && !result.delta.fallback.empty()) {
            log_quietly(root, "Telechargement en parties abandonne pour " + entry.path + " : " + result.delta.fallback);
        }
        if (result.tried_delta) {
            if (!result.delta.fallback.empty()) {
                log_quietly(root, "Reconstruction abandonnee pour " + entry.path + " : " + result.delta.fallback);
            }
            if (result.delta.built) {
                ++rebuilt;
            } else {
                ++whole_after_try;
                if (result.delta.line_favours_whole) ++by_estimate;
            }
        }
        if (result.tried_delta && result.delta.built) {
            // The bar counts what was fetched.
            counters.total -= entry.size - result.delta.fetched;
            counters.verified += result.delta.fetched;
        } else {
            counters.verified += entry.size;
        }
        result = Staged{};
        report_all("Telechargement verifie");
    };
    run_downloads(jobs, cancelled);
    if (rebuilt + whole_after_try != 0) {
        log_transfer_choice(root, rebuilt, whole_after_try, by_estimate, transport.line());
    }
}


}  // namespace valmorine
