// Settling the transaction an earlier run left behind.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/ascii.h"
#include "files/durable_files.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "formats/signed_release.h"
#include "formats/transaction_intent.h"
#include "install/best_effort.h"
#include "install/emptied_folders.h"
#include "install/installer.h"
#include "install/journal.h"
#include "release/installed_state.h"
#include "state/install_lock.h"
#include "state/session_lock.h"

namespace valmorine {
namespace fs = std::filesystem;

void Installer::recover() {
    const fs::path active_path = join_fixed(state_folder_, active_name);
    const fs::path transaction = join_fixed(state_folder_, transaction_folder_name);
    if (!path_exists(active_path)) {
        // Without "active" nothing of the installation depends on the journal: either no file
        // has moved yet, or the cleanup after a commit was cut short once "active" had gone,
        // leaving the previous release's backups behind. Either way it only holds disk space.
        if (path_exists(transaction)) {
            best_effort(root_, [&] {
                refuse_reparse_points(transaction);
                remove_tree(transaction);
            });
            // The folders that commit's deletions emptied, were it cut short before them.
            best_effort(root_, [&] {
                for (const DeleteEntry& entry : load_installed().deletes) {
                    best_effort(root_, [&] { remove_emptied_folders(root_, entry.path); });
                }
            });
        }
        return;
    }

    const Release active =
        parse_signed_state(read_bounded(active_path, signed_state_limit), trusted_key_, previous_key_).release;
    const Release installed = load_installed();
    // installed.rpm changes only at the commit, but a repair names its release there from
    // the start: only the files tell a committed repair from an interrupted one.
    const bool committed = installed.text == active.text && installation_matches(root_, active);
    if (!committed) roll_back(active);

    remove_file(active_path);
    checkpoint("settled");
    refuse_reparse_points(transaction);
    remove_tree(transaction);
}

void Installer::recover_locked() {
    InstallLock install_lock(root_);
    SessionLock session_lock(root_, SessionLockMode::exclusive);  // released first, being declared last
    recover();
}

void Installer::roll_back(const Release& active) {
    const std::vector<Target> targets =
        parse_intent(read_bounded(join_fixed(state_folder_, intent_name), manifest_limit), active);

    const std::unordered_set<std::string> folders = folded_release_folders(active);

    for (std::size_t i = targets.size(); i-- > 0;) {
        const Target& target = targets[i];
        const fs::path location = join_under(root_, target.path);
        const fs::path backup = join_fixed(state_folder_, backup_name(i));
        switch (undo_action(path_exists(backup), target.existed)) {
            case UndoAction::restore_backup:
                if (folders.contains(ascii_lower(target.path)) && file_status(location) == FileType::folder) {
                    // A file moved out of the way of a folder: whatever that folder still
                    // holds was made by this transaction after the move. A folder another
                    // program still uses (its current folder) cannot go, and must not keep
                    // every other file of the transaction from coming back: this one file
                    // then stays out. The release being installed needs the folder, not the
                    // file, so the next update does not miss it.
                    best_effort(root_, [&] { remove_tree(location); });
                    if (path_exists(location)) {
                        log_quietly(root_, "Fichier ecarte non restaure, dossier occupe : " + target.path);
                        break;
                    }
                } else if (path_exists(location)) {
                    remove_file(location);
                }
                replace_durable(backup, location);
                break;
            case UndoAction::remove_placed:
                if (path_exists(location)) remove_file(location);
                // Folders the placement created go with it, or the old release would not
                // be back exactly; one another program still uses (its current folder)
                // must not keep the transaction from being settled.
                best_effort(root_, [&] { remove_emptied_folders(root_, target.path); });
                break;
            case UndoAction::leave: break;
        }
        checkpoint("restored", i);
    }
}

}  // namespace valmorine
