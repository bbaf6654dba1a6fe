// The update transaction: downloads into the staging folder, deletion checks, the journal,
// the guarded swap, the commit of installed.rpm and the cleanup.
#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "files/durable_files.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "formats/signed_release.h"
#include "formats/transaction_intent.h"
#include "install/best_effort.h"
#include "install/delta_choice.h"
#include "install/delta_download.h"
#include "install/download_scheduler.h"
#include "install/delta_plan.h"
#include "install/emptied_folders.h"
#include "install/installer.h"
#include "install/journal.h"
#include "release/installed_state.h"
#include "release/parallel_check.h"
#include "state/install_lock.h"
#include "state/session_lock.h"
#include "transport/transport.h"
#include "trust/sha256.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

struct Counters {
    std::uint64_t verified = 0;     // plan entries handled so far: their size, or what a rebuild fetched
    std::uint64_t transferred = 0;  // bytes the transport received in this operation
    std::uint64_t total = 0;        // the plan total, less what rebuilds took from installed copies
};

// What the download of one plan entry ended with, for the caller's thread.
struct Staged {
    std::uint64_t transferred = 0;  // network bytes of this entry, rebuild and whole download together
    bool tried_delta = false;
    DeltaOutcome delta;
};

// Brings one plan entry into the staging folder, checked against its entry, on a connection's
// thread. A complete staged file from an earlier run is kept as it is; a partial one is
// resumed. A large file with a large installed copy is first rebuilt from that copy, when the
// server helps and the line favours it. Reports carry this entry's own counters.
void stage_entry(const fs::path& root, const FileEntry& entry, std::size_t job, const FileVerdict& staged_verdict,
                 const fs::path& stage, Transport& transport, const RebuildConnections& rebuild_connections,
                 const CancelPredicate& stopped, const ProgressCallback& report, Staged& result) {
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
    if (!path_exists(destination) && delta_wanted(entry.size, old_size)) {
        result.tried_delta = true;
        result.delta = stage_by_delta(transport, entry, installed, join_fixed(stage, delta_work_name(job)),
                                      destination, rebuild_connections, stopped, forward);
        result.transferred += result.delta.transferred;
        object_transferred = 0;
        // The rebuilt file was checked as it was written.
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

// Brings every plan entry into the staging folder, several at a time (download_scheduler.h).
// The files already staged are checked together on the comparison's threads first; each
// verdict is acted on at its entry, as the check of that file alone would be. Progress is
// one record for the whole plan, sent from the caller's thread only: `done` and
// `transferred` add up every entry in flight, and the text names the one that reported last.
void stage_downloads(const fs::path& root, const DownloadPlan& plan, const fs::path& stage, const CheckThreads& threads,
                     Transport& transport, const CancelPredicate& cancelled, const ProgressCallback& progress,
                     Counters& counters) {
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

    DownloadJobs jobs;
    jobs.count = plan.entries.size();
    jobs.connections = transport.connections();
    jobs.cancelled_text = "Annule : telechargements conserves pour reprise";
    // A rebuild's ranges share the connections the plan leaves free: with fewer entries than
    // connections, each entry gets its part of them, so that no more are ever open at once.
    const auto at_once = static_cast<unsigned>(std::min<std::size_t>(jobs.connections, std::max<std::size_t>(1, jobs.count)));
    const RebuildConnections rebuild_connections{std::max<unsigned>(1, jobs.connections / at_once), at_once};
    jobs.run = [&](std::size_t job, const CancelPredicate& stopped, const ProgressCallback& report) {
        stage_entry(root, plan.entries[job], job, staged.at(job), stage, transport, rebuild_connections, stopped,
                    report, results[job]);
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

// Files standing where a planned file needs a folder: an earlier release had a file there
// and a later one, which this installation skipped, deleted it. Each is moved aside like a
// replaced file, ahead of the files it is in the way of, and only while it still holds what
// the installed release recorded for it.
void add_files_in_the_way(const fs::path& root, const DownloadPlan& plan, const Release& installed,
                          std::vector<Target>& targets) {
    // Folders looked at so far: true when the files below them need a look further down.
    std::unordered_map<std::string_view, bool> looked_at;
    for (const FileEntry& entry : plan.entries) {
        const std::vector<std::string_view> folders = parent_folders(entry.path);
        // The locations are cut from the joined file path: a folder prefix alone need not
        // pass the rules of a file path.
        std::vector<fs::path> locations(folders.size());
        fs::path location = join_under(root, entry.path);
        for (std::size_t k = folders.size(); k-- > 0;) locations[k] = location = location.parent_path();

        for (std::size_t k = 0; k < folders.size(); ++k) {
            if (const auto seen = looked_at.find(folders[k]); seen != looked_at.end()) {
                if (!seen->second) break;
                continue;
            }
            const FileType type = file_status(locations[k]);
            looked_at.emplace(folders[k], type == FileType::folder);
            if (type == FileType::folder) continue;
            if (type == FileType::missing) break;
            const std::string current = type == FileType::regular ? sha256_file_hex(locations[k]) : "";
            if (!installed_release_holds(folders[k], current, installed)) {
                throw Error("Dossier requis occupe par un fichier local : " + std::string(folders[k]));
            }
            targets.push_back(Target{std::string(folders[k]), true});
            break;
        }
    }
}

// Files in the way of the plan's folders first, then the plan's files, then the DELETE
// entries whose file is still there, each checked to hold what the release or the installed
// release says it holds.
std::vector<Target> build_targets(const fs::path& root, const DownloadPlan& plan, const Release& release,
                                  const Release& installed) {
    std::vector<Target> targets;
    add_files_in_the_way(root, plan, installed, targets);
    for (const FileEntry& entry : plan.entries) {
        targets.push_back(Target{entry.path, path_exists(join_under(root, entry.path))});
    }
    for (const DeleteEntry& entry : release.deletes) {
        const fs::path location = join_under(root, entry.path);
        if (!path_exists(location)) continue;
        const std::string current = file_status(location) == FileType::regular ? sha256_file_hex(location) : "";
        if (!deletion_allowed(entry, current, installed)) {
            throw Error("Suppression refusee : fichier local modifie : " + entry.path);
        }
        targets.push_back(Target{entry.path, true});
    }
    return targets;
}

}  // namespace

void Installer::install(const Release& given, std::string_view signature, Transport& transport,
                        const CancelPredicate& cancelled, const ProgressCallback& progress) {
    InstallLock install_lock(root_);
    SessionLock session_lock(root_, SessionLockMode::exclusive);  // released first, being declared last
    recover();

    const Release release = verify_published(given.text, signature, load_installed().sequence);
    {
        const Release installed = load_installed();
        if (installed.sequence == release.sequence && installed.text != release.text) {
            throw Error("Sequence reutilisee pour une autre publication");
        }
        // The staging folder of the installed release outlives its update only when the
        // cleanup after that commit failed; a newer release makes it useless.
        if (!installed.text.empty() && installed.text != release.text) {
            best_effort(root_, [&] { remove_tree(join_fixed(state_folder_, staging_name(installed))); });
        }
    }
    const CheckThreads threads = check_threads_for(root_);
    const DownloadPlan plan = plan_downloads(root_, release, threads);
    require_free_space(root_, plan.total);

    const fs::path stage = join_fixed(state_folder_, staging_name(release));
    make_directories(stage);
    Counters counters;
    counters.total = plan.total;
    stage_downloads(root_, plan, stage, threads, transport, cancelled, progress, counters);

    const std::vector<Target> targets = build_targets(root_, plan, release, load_installed());
    if (cancelled()) throw Error("Annule avant installation");

    const fs::path transaction = join_fixed(state_folder_, transaction_folder_name);
    if (path_exists(transaction)) remove_tree(transaction);
    make_directories(join_fixed(state_folder_, backup_folder_name));
    write_durable(join_fixed(state_folder_, intent_name), format_intent(targets));
    const std::string state_bytes = signed_state_bytes(release, signature);
    write_durable(join_fixed(state_folder_, active_next_name), state_bytes);
    replace_durable(join_fixed(state_folder_, active_next_name), join_fixed(state_folder_, active_name));
    checkpoint("active");

    // From here until installed.rpm is replaced, any failure is undone before it travels on;
    // a failing recovery travels instead.
    try {
        std::unordered_map<std::string_view, std::size_t> planned;
        for (std::size_t k = 0; k < plan.entries.size(); ++k) planned.try_emplace(plan.entries[k].path, k);
        // Every staged file checked again, together on the comparison's threads; each verdict
        // is acted on at its target, as the check of that file alone would be there. A staged
        // file written since its stamp was taken is checked again, alone, at its target.
        std::vector<std::optional<FileStamp>> stamps;
        for (const FileEntry& entry : plan.entries) stamps.push_back(file_stamp(join_under(stage, entry.path)));
        const std::vector<FileVerdict> staged =
            check_files(stage, plan.entries, DecidingEntry::first_difference_or_failure, threads);
        auto still_matches = [&](std::size_t k) {
            const bool unchanged =
                stamps[k] && k < staged.size() && file_stamp(join_under(stage, plan.entries[k].path)) == stamps[k];
            return unchanged ? matches(staged[k]) : file_matches(stage, plan.entries[k]);
        };

        for (std::size_t i = 0; i < targets.size(); ++i) {
            const Target& target = targets[i];
            const fs::path location = join_under(root_, target.path);
            if (target.existed) {
                if (file_status(location) != FileType::regular) throw Error("Cible non reguliere");
                replace_durable(location, join_fixed(state_folder_, backup_name(i)));
                checkpoint("backup", i);
            }
            if (const auto found = planned.find(target.path); found != planned.end()) {
                if (!still_matches(found->second)) throw Error("Fichier temporaire altere");
                replace_durable(join_under(stage, target.path), location);
                checkpoint("placed", i);
            }
            if (cancelled()) throw Error("Annule pendant installation");
        }
        if (!installation_matches(root_, release, threads)) throw Error("Verification finale incomplete");
        checkpoint("verified");

        write_durable(join_fixed(state_folder_, installed_next_name), state_bytes);
        replace_durable(join_fixed(state_folder_, installed_next_name), join_fixed(state_folder_, installed_name));
        checkpoint("committed");
    } catch (const std::exception&) {
        recover();
        throw;
    }

    // This process has just committed: nothing is compared again, and nothing from here on
    // turns the update into a failure. "active" goes first, and the journal only once it is
    // gone; a crash before that leaves both to the ordinary recovery.
    best_effort(root_, [&] {
        remove_file(join_fixed(state_folder_, active_name));
        remove_tree(join_fixed(state_folder_, transaction_folder_name));
    });
    best_effort(root_, [&] { remove_tree(stage); });
    for (const DeleteEntry& entry : release.deletes) {
        best_effort(root_, [&] { remove_emptied_folders(root_, entry.path); });
    }
    progress(Progress{"Client verifie", counters.total, counters.total, counters.transferred});
}

}  // namespace valmorine
