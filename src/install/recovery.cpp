// Settling the transaction an earlier run left behind.
#include <cstddef>
#include <string_view>
#include <unordered_set>
#include <vector>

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
    // Without "active" no file has moved yet; the next install clears the folder.
    if (!path_exists(active_path)) return;

    const Release active =
        parse_signed_state(read_bounded(active_path, signed_state_limit), trusted_key_, previous_key_).release;
    const Release installed = load_installed();
    // installed.rpm changes only at the commit, but a repair names its release there from
    // the start: only the files tell a committed repair from an interrupted one.
    const bool committed = installed.text == active.text && installation_matches(root_, active);
    if (!committed) roll_back(active);

    remove_file(active_path);
    const fs::path transaction = join_fixed(state_folder_, transaction_folder_name);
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

    const std::unordered_set<std::string_view> folders = release_folders(active);

    for (std::size_t i = targets.size(); i-- > 0;) {
        const Target& target = targets[i];
        const fs::path location = join_under(root_, target.path);
        const fs::path backup = join_fixed(state_folder_, backup_name(i));
        switch (undo_action(path_exists(backup), target.existed)) {
            case UndoAction::restore_backup:
                // A file moved out of the way of a folder: whatever that folder still holds
                // was made by this transaction after the move.
                if (folders.contains(target.path) && file_status(location) == FileType::folder) {
                    remove_tree(location);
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
