// The update transaction: downloads into the staging folder, deletion checks, the journal,
// the guarded swap, the commit of installed.rpm and the cleanup.
#include <cstddef>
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
#include "install/delta_download.h"
#include "install/delta_plan.h"
#include "install/emptied_folders.h"
#include "install/staged_downloads.h"
#include "install/installer.h"
#include "install/journal.h"
#include "release/installed_state.h"
#include "release/named_failure.h"
#include "release/parallel_check.h"
#include "state/install_lock.h"
#include "state/session_lock.h"
#include "state/stage_lock.h"
#include "transport/transport.h"
#include "trust/sha256.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

// Files standing where a planned file needs a folder: an earlier release had a file there
// (in any letter case) and a later one, which this installation skipped, deleted it. Each is moved aside like a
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
            const std::string current = type == FileType::regular ? sha256_of_file_named(locations[k], folders[k]) : "";
            // Found without regard to case, as the system found the file; it is journalled
            // under the installed release's spelling, so a roll-back gives it back its name.
            const FileEntry* recorded = installed_entry_ignoring_case(folders[k], installed);
            if (current.empty() || recorded == nullptr || recorded->sha256 != current) {
                throw Error("Dossier requis occupe par un fichier local : " + std::string(folders[k]));
            }
            targets.push_back(Target{recorded->path, true});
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
        const std::string current =
            file_status(location) == FileType::regular ? sha256_of_file_named(location, entry.path) : "";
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
    SessionLock session_lock(root_, SessionLockMode::exclusive);
    // A preload of this or another release gives way; the lock is released first, being
    // declared last.
    const StageLock stage_lock(root_, StageLock::Holder::update);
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
    StagingCounters counters;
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
                if (file_status(location) != FileType::regular) throw Error("Cible non reguliere : " + target.path);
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
    // gone; a crash before that leaves both to the ordinary recovery, a crash after it leaves
    // a journal without "active", which the next recovery clears.
    best_effort(root_, [&] {
        remove_file(join_fixed(state_folder_, active_name));
        checkpoint("cleanup");
        remove_tree(join_fixed(state_folder_, transaction_folder_name));
    });
    best_effort(root_, [&] { remove_tree(stage); });
    for (const DeleteEntry& entry : release.deletes) {
        best_effort(root_, [&] { remove_emptied_folders(root_, entry.path); });
    }
    progress(Progress{"Client verifie", counters.total, counters.total, counters.transferred});
}

}  // namespace valmorine
