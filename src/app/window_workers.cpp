// The bodies of the window's worker and session threads. Each reports only through the shared
// state and one posted message; no window function but PostMessageW is called from here.
#include <utility>

#include "app/main_window.h"
#include "app/window_texts.h"
#include "core/error.h"
#include "core/progress_throttle.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "install/installer.h"
#include "install/journal.h"
#include "operations/patcher_update.h"
#include "operations/window_operations.h"
#include "release/installed_state.h"
#include "state/install_lock.h"
#include "state/session_lock.h"
#include "transport/win_transport.h"

namespace valmorine {

void MainWindow::post_progress(const Progress& progress) {
    {
        std::lock_guard lock(state_mutex_);
        progress_ = progress;
    }
    PostMessageW(window_, WM_APP_PROGRESS, 0, 0);
}

void MainWindow::post_final(UINT message) { PostMessageW(window_, message, 0, 0); }

void MainWindow::post_failure(const std::exception& failure) {
    {
        std::lock_guard lock(state_mutex_);
        error_text_ = exception_text(failure);
    }
    PostMessageW(window_, WM_APP_FAILED, 0, 0);
}

void MainWindow::run_verification() {
    try {
        InstallLock lock(installation_);
        validate_config(config_);
        Installer& owner = installer();
        if (!sessions_active(installation_)) {
            owner.recover_locked();
        } else if (path_exists(join_fixed(owner.state_folder(), active_name))) {
            // An interrupted installation can only be settled once no game runs.
            throw SessionsActive();
        }
        WinTransport transport(config_.url, origin_mode(config_.development));
        const CancelPredicate cancel = [this] { return cancelled(); };
        if (!std::exchange(skip_patcher_step_, false)) {
            PatcherStep patcher = stage_newer_patcher_or_go_on(
                installation_, transport, config_.public_key, cancel,
                [this](const Progress& progress) { post_progress(progress); });
            if (patcher.staged) {
                // The client is not verified: the new patcher will do it once it runs.
                post_final(WM_APP_SELF_STAGED);
                return;
            }
            std::lock_guard guard(state_mutex_);
            patcher_failure_ = std::move(patcher.failure);
        }
        PublishedRelease release = fetch_published_release_with_retries(owner, transport, cancel);
        post_progress({"Controle des fichiers", 0, 0, 0});
        plan_downloads(installation_, release.release);
        if (!cancelled()) {
            LauncherTexts texts;
            {
                std::lock_guard guard(state_mutex_);
                texts = {news_, events_, status_text_, website_};
            }
            try {
                apply_published_launcher_content(transport, texts);
            } catch (const std::exception&) {
                // The content is informative: a missing or faulty file leaves the texts as they
                // were, apart from what its earlier lines applied.
            }
            std::lock_guard guard(state_mutex_);
            news_ = std::move(texts.news);
            events_ = std::move(texts.events);
            status_text_ = std::move(texts.status_text);
            website_ = std::move(texts.website);
        }
        {
            std::lock_guard guard(state_mutex_);
            manifest_ = std::move(release.release);
            manifest_signature_ = std::move(release.signature);
        }
        post_final(WM_APP_VERIFIED);
    } catch (const SessionsActive&) {
        post_final(WM_APP_DEFERRED);
    } catch (const std::exception& failure) {
        post_failure(failure);
    }
}

void MainWindow::run_update() {
    try {
        InstallLock lock(installation_);
        WinTransport transport(config_.url, origin_mode(config_.development));
        ProgressThrottle throttle(ProgressThrottle::Clock::now());
        Installer& owner = installer();
        const Release installed = owner.load_installed();
        const bool needed = installed.text != manifest_.text || !installation_matches(installation_, manifest_);
        if (needed) {
            owner.install(manifest_, manifest_signature_, transport, [this] { return cancelled(); },
                          [&](const Progress& progress) {
                              if (throttle.forward(progress, ProgressThrottle::Clock::now())) post_progress(progress);
                          });
        }
        post_final(WM_APP_UP_TO_DATE);
    } catch (const SessionsActive&) {
        post_final(WM_APP_DEFERRED);
    } catch (const std::exception& failure) {
        post_failure(failure);
    }
}

void MainWindow::run_patcher_check() {
    try {
        InstallLock lock(installation_);
        validate_config(config_);
        installer();
        WinTransport transport(config_.url, origin_mode(config_.development));
        const bool staged = stage_newer_patcher(installation_, transport, config_.public_key,
                                                [this] { return cancelled(); },
                                                [this](const Progress& progress) { post_progress(progress); });
        post_final(staged ? WM_APP_SELF_STAGED : WM_APP_PATCHER_CURRENT);
    } catch (const SessionsActive&) {
        post_final(WM_APP_DEFERRED);
    } catch (const std::exception& failure) {
        post_failure(failure);
    }
}

void MainWindow::run_play_check() {
    try {
        InstallLock lock(installation_);
        SessionLock shared(installation_, SessionLockMode::shared);
        if (!installation_matches(installation_, manifest_)) {
            throw Error("Fichiers modifies depuis verification : reparer le client");
        }
        post_final(WM_APP_PLAY_CHECKED);
    } catch (const std::exception& failure) {
        post_failure(failure);
    }
}

void MainWindow::run_session(SessionRecord& record, std::string trusted_key) {
    try {
        const std::uint32_t code = play_session(trusted_key);
        if (code != 0) record.error = session_end_text(code);
    } catch (const std::exception& failure) {
        record.error = exception_text(failure);
    }
    record.finished.exchange(true);
    PostMessageW(window_, WM_APP_SESSION_ENDED, 0, 0);
}

}  // namespace valmorine
