// The main window's use of the game launch: readiness after an update and the game sessions.
#include "app/main_window.h"
#include "launch/game_launch.h"
#include "launch/play_readiness.h"

namespace valmorine {

bool MainWindow::judge_ready(const Release& release) {
    if (!release_ready_for_play(release)) return false;
    // The engine check: the client's build marker and the authentication settings.
    check_play_readiness(installation_, release);
    return true;
}

std::uint32_t MainWindow::play_session(const std::string& trusted_key, SessionRecord& record) {
    return launch_game(installation_, trusted_key, SW_SHOWNORMAL, LaunchPurpose::play,
                       [this, &record](const std::string& refusal) noexcept {
                           try {
                               std::lock_guard lock(record.refusal_mutex);
                               record.refusal = refusal;
                           } catch (...) {
                               return;  // nothing to show, the session's records still hold it
                           }
                           PostMessageW(window_, WM_APP_SESSION_REFUSED, 0, 0);
                       });
}

}  // namespace valmorine
