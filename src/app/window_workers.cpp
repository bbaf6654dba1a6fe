// The bodies of the window's worker and session threads. Each runs one use case of the
// operations and reports only through the shared state and one posted message; no window
// function but PostMessageW is called from here.
#include <utility>

#include "app/main_window.h"
#include "app/window_texts.h"
#include "core/progress_throttle.h"
#include "operations/operation_failure.h"
#include "operations/idle_release_check.h"
#include "operations/patcher_update.h"
#include "operations/release_preload.h"
#include "operations/release_update.h"
#include "state/patcher_log.h"
#include "operations/shared_installer.h"
#include "operations/verification.h"

namespace valmorine {

// The message carries no data, so the value is stored first and read back from the shared state. A
// later call overwrites it, so a slow reader finds the newest progress. The lock is released
// before posting, so the receiver need not wait for it.
void MainWindow::post_progress(const Progress& progress) {
    {
        std::lock_guard lock(state_mutex_);
        progress_ = progress;
    }
    PostMessageW(window_, WM_APP_PROGRESS, 0, 0);
}

void MainWindow::post_failure(const std::string& text) {
    {
        std::lock_guard lock(state_mutex_);
        error_text_ = text;
    }
    PostMessageW(window_, WM_APP_FAILED, 0, 0);
}

// Posts one closing message per run: the operation's own result, a deferral, or a failure with its
// text. The operation has returned by then, so any lock it held is released. A deferrable failure
// counts as a deferral only if the caller asked for that; otherwise it is shown as an error.
void MainWindow::run_guarded_worker(Deferral deferral, const std::function<UINT()>& operation) {
    UINT final_message = 0;
    const auto failure = run_guarded([&] { final_message = operation(); });
    if (!failure) {
        PostMessageW(window_, final_message, 0, 0);
    } else if (failure->deferred && deferral == Deferral::deferred) {
        PostMessageW(window_, WM_APP_DEFERRED, 0, 0);
    } else {
        post_failure(failure->text);
    }
}

void MainWindow::run_verification() {
    run_guarded_worker(Deferral::deferred, [this]() -> UINT {
        LauncherTexts texts;
        {
            std::lock_guard guard(state_mutex_);
            texts = {news_, events_, status_text_, website_};
        }
        // After a failed hand-over the patcher step is skipped, and the hand-over's failure
        // stays the one shown.
        const bool patcher_step = !std::exchange(skip_patcher_step_, false);
        Verification verified = verify_installation(
            installer_, installation_, config_, [this] { return cancelled(); },
            [this](const Progress& progress) { post_progress(progress); }, texts, patcher_step);
        if (verified.patcher_staged) return WM_APP_SELF_STAGED;
        std::lock_guard guard(state_mutex_);
        if (patcher_step) patcher_failure_ = std::move(verified.patcher_failure);
        news_ = std::move(texts.news);
        events_ = std::move(texts.events);
        status_text_ = std::move(texts.status_text);
        website_ = std::move(texts.website);
        manifest_ = std::move(verified.published.release);
        manifest_signature_ = std::move(verified.published.signature);
        installed_label_ = std::move(verified.installed_label);
        to_fetch_ = verified.to_fetch;
        return WM_APP_VERIFIED;
    });
}

// Installs the manifest and signature stored by run_verification, so a verification must have
// succeeded first.
void MainWindow::run_update() {
    run_guarded_worker(Deferral::deferred, [this]() -> UINT {
        ProgressThrottle throttle(ProgressThrottle::Clock::now());
        update_to_release(
            installer_.made(installation_, config_), config_, manifest_, manifest_signature_,
            [this] { return cancelled(); },
            [&](const Progress& progress) {
                // Unlike the other operations, this one drops the reports the throttle refuses,
                // which spares the window's message queue.
                if (throttle.forward(progress, ProgressThrottle::Clock::now())) post_progress(progress);
            });
        return WM_APP_UP_TO_DATE;
    });
}

void MainWindow::run_patcher_check() {
    run_guarded_worker(Deferral::deferred, [this]() -> UINT {
        const bool staged = check_patcher(
            installer_, installation_, config_, [this] { return cancelled(); },
            [this](const Progress& progress) { post_progress(progress); });
        return staged ? WM_APP_SELF_STAGED : WM_APP_PATCHER_CURRENT;
    });
}

void MainWindow::run_play_check() {
    // A refused shared open (an update holds the session lock) is a failure here, not a deferral.
    run_guarded_worker(Deferral::failed, [this]() -> UINT {
        // An exception from this check becomes the failure message; returning normally is what
        // reports success.
        check_before_play(installation_, manifest_);
        return WM_APP_PLAY_CHECKED;
    });
}

void MainWindow::run_idle_look() {
    // Whatever fails here is the server's answer of this moment, never a failure of the client.
    run_guarded_worker(Deferral::failed, [this]() -> UINT {
        IdleLook look = look_for_new_release(installer_, installation_, config_, manifest_.text,
                                              [this] { return cancelled(); });
        if (look.newer) {
            std::lock_guard guard(state_mutex_);
            newer_label_ = std::move(look.newer->release.label);
        }
        return WM_APP_IDLE_LOOKED;
    });
}

void MainWindow::run_preload(Config config, PublishedRelease live) {
    const auto show = [this](std::wstring line) {
        {
            std::lock_guard lock(state_mutex_);
            preload_line_ = std::move(line);
        }
        PostMessageW(window_, WM_APP_PRELOAD, 0, 0);
    };
    ProgressThrottle throttle(ProgressThrottle::Clock::now());
    PreloadOutcome outcome;
    const auto failure = run_guarded([&] {
        outcome = preload_installation(
            installation_, config, &live, [this] { return preload_stop_.load(); },
            [&](const Progress& progress) {
                if (throttle.forward(progress, ProgressThrottle::Clock::now())) {
                    show(preload_progress_text(progress.done, progress.total));
                }
            });
    });
    if (failure) {
        // A head start only: the update at go-live does the whole job when the preload could not.
        try {
            append_log(installation_, failure->text);
        } catch (...) {
            // Best effort, as for every failure the window reports.
        }
        show(L"Pr\u00e9chargement interrompu : " + display_text(failure->text));
    } else if (outcome.sequence != 0) {
        show(preload_done_text(outcome.label));
    }
    preload_finished_ = true;
    PostMessageW(window_, WM_APP_PRELOAD, 0, 0);
}

void MainWindow::run_session(SessionRecord& record, std::string trusted_key) {
    const auto failure = run_guarded([&] {
        const std::uint32_t code = play_session(trusted_key, record);
        if (code != 0) record.error = session_end_text(code);
    });
    if (failure) record.error = failure->text;
    record.finished.exchange(true);
    PostMessageW(window_, WM_APP_SESSION_ENDED, 0, 0);
}

}  // namespace valmorine
