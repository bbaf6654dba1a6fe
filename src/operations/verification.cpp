/*
 * Checks an installation for the window and reports what an update would have to fetch, without
 * installing the client release itself. The steps run under one hold of the installation lock:
 * settle or defer, offer the patcher step, fetch the release, compare the files, refresh the
 * texts. A staged patcher ends the sequence early. The check before play is separate and much
 * shorter: it compares the files again with a release the caller already holds.
 */
#include "operations/verification.h"

#include <utility>

#include "core/error.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "install/installer.h"
#include "install/journal.h"
#include "operations/patcher_update.h"
#include "operations/server_transport.h"
#include "operations/shared_installer.h"
#include "operations/window_operations.h"
#include "release/installed_state.h"
#include "state/install_lock.h"
#include "state/session_lock.h"

namespace valmorine {

Verification verify_installation(SharedInstaller& installer, const std::filesystem::path& installation,
                                 const Config& config, const CancelPredicate& cancelled,
                                 const ProgressCallback& progress, LauncherTexts& texts, bool patcher_step) {
    InstallLock lock(installation);
    validate_config(config);
    Installer& owner = installer.made(installation, config);
    // Recovery may replace files, so it runs only without games. With games running and no
    // transaction pending, the verification simply goes on.
    if (!sessions_active(installation)) {
        owner.recover_locked();
    } else if (path_exists(join_fixed(owner.state_folder(), active_name))) {
        // An interrupted installation can only be settled once no game runs.
        throw SessionsActive();
    }
    WinTransport transport = update_server_transport(config);
    Verification verification;
    if (patcher_step) {
        PatcherStep patcher = stage_newer_patcher_or_go_on(
            installation, transport, config.public_key, config.previous_key, cancelled, progress,
            [&] { return release_needs_newer_patcher(owner, transport, config.public_key); });
        if (patcher.staged) {
            verification.patcher_staged = true;
            // The published release is still empty here, so callers must look at patcher_staged
            // before they use it.
            return verification;
        }
        verification.patcher_failure = std::move(patcher.failure);
    }
    verification.published = fetch_published_release_with_retries(owner, transport, cancelled, config.channel);
    // Announces the file check with its counts at zero. The comparison that follows receives
    // neither the progress callback nor the cancellation, so a cancellation takes effect only
    // after it.
    progress({"Controle des fichiers", 0, 0, 0});
    verification.to_fetch = plan_downloads(installation, verification.published.release).total;
    // A cancellation skips only the optional texts; the result is still completed and returned.
    if (!cancelled()) {
        try {
            apply_published_launcher_content(transport, texts);
        } catch (const std::exception&) {
            // The content is informative: a missing or faulty file leaves the texts as they
            // were, apart from what its earlier lines applied.
        }
    }
    verification.installed_label = owner.load_installed().label;
    return verification;
}

void check_before_play(const std::filesystem::path& installation, const Release& release) {
    InstallLock lock(installation);
    SessionLock shared(installation, SessionLockMode::shared);
    // Any difference from the release ends in an exception that asks for a repair; a normal return
    // is the permission to play.
    if (!installation_matches(installation, release)) {
        throw Error("Fichiers modifies depuis verification : reparer le client");
    }
}

}  // namespace valmorine
