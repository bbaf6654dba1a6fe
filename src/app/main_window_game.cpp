// The main window's use of the game launch: readiness after an update and the game sessions.
#include "app/main_window.h"
#include "core/error.h"

namespace valmorine {

// The game launch is not part of this build yet: no release counts as ready to play.
bool MainWindow::judge_ready(const Release&) { return false; }

std::uint32_t MainWindow::play_session(const std::string&) {
    throw Error("Lancement du jeu indisponible dans cette version");
}

}  // namespace valmorine
