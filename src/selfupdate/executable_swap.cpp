/*
 * Moves executables between the target, candidate, previous and unconfirmed names. A swap empties
 * the target name into the backup before the candidate takes it; restoring and recovering run the
 * other way, bringing the backup home. These three take the installation lock first and the
 * session lock second, and hold both until they return or throw. Dropping the backup takes neither
 * lock and belongs after a confirmed start.
 */
#include "selfupdate/executable_swap.h"

#include "files/durable_files.h"
#include "files/file_system.h"
#include "selfupdate/helper_copy.h"
#include "selfupdate/self_files.h"
#include "state/install_lock.h"
#include "state/session_lock.h"
#include "trust/sha256.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

// Callers may leave the callback out, and calling an empty std::function would throw.
void report(const SwapStep& reached, std::string_view step) {
    if (reached) reached(step);
}

}  // namespace

SwapPaths swap_paths(const fs::path& installation) {
    const SelfFiles files(installation);
    return {installation, executable_in_folder(installation, L"ValmorinePatcher.exe"), files.candidate, files.previous};
}

void swap_in_candidate(const SwapPaths& paths, const SwapStep& reached) {
    InstallLock lock(paths.installation);
    SessionLock exclusive(paths.installation, SessionLockMode::exclusive);
    report(reached, "locked");
    // The digest is taken while the old executable still has the target name, and stored before
    // the first move. Recovery later compares the backup with it, so a backup must not exist
    // without it.
    write_durable(SelfFiles(paths.installation).previous_sha256, sha256_file_hex(paths.target));
    report(reached, "digest-written");
    replace_durable(paths.target, paths.previous);
    report(reached, "target-saved");
    try {
        // At this point no file has the target name, so a failure here must try to bring the old
        // executable back before it is reported.
        replace_durable(paths.candidate, paths.target);
    } catch (...) {
        try {
            replace_durable(paths.previous, paths.target);
        } catch (...) {
            // The first failure is the one to report; the old executable waits in the
            // previous file, where the recovery mode finds it.
        }
        throw;
    }
    report(reached, "candidate-placed");
}

void restore_previous(const SwapPaths& paths, const SwapStep& reached) {
    InstallLock lock(paths.installation);
    SessionLock exclusive(paths.installation, SessionLockMode::exclusive);
    report(reached, "locked");
    replace_durable(paths.target, paths.candidate);
    report(reached, "target-taken-back");
    replace_durable(paths.previous, paths.target);
    report(reached, "previous-restored");
}

void drop_replaced_backup(const SwapPaths& paths) {
    const SelfFiles files(paths.installation);
    remove_file(paths.previous);
    remove_file(files.previous_sha256);
    remove_file(files.pending);
}

void recover_previous(const SwapPaths& paths, const SwapStep& reached) {
    const SelfFiles files(paths.installation);
    InstallLock lock(paths.installation);
    SessionLock exclusive(paths.installation, SessionLockMode::exclusive);
    report(reached, "locked");
    // A crash between the swap's two moves leaves no target: nothing to set aside then.
    if (path_exists(paths.target)) replace_durable(paths.target, files.unconfirmed);
    // Reported even when there was no target to move.
    report(reached, "target-set-aside");
    replace_durable(paths.previous, paths.target);
    report(reached, "previous-restored");
    // The records go after the backup is back in place: a recovery interrupted before that move
    // still finds the descriptor and digest it needs to run again.
    remove_file(files.pending);
    remove_file(files.previous_sha256);
    report(reached, "records-removed");
}

}  // namespace valmorine
