// A real session of the test game client that asks for one authorization more than a session
// may serve: the 4096 before it are answered, the 4097th ends the session.
#include <gtest/gtest.h>

#include <windows.h>

#include "launch/game_installation.h"
#include "launch/game_launch.h"
#include "state/session_lock.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace valmorine {
namespace {

TEST(LaunchGame, The4097thRequestOfASessionEndsIt) {
    test::GameInstallation installation;
    // Tickets off: every request is refused at its destination, the cheapest full service
    // (the identifier is still checked and kept first).
    // A session that served the 4097th would see the game end normally, not hang the test.
    installation.script({"hello", "requests 4097 127.0.0.1 11000", "exit 0"});
    test::GameWatcher game(installation);
    const std::string message = test::error_message(
        [&] { launch_game(installation.path(), test::test_public_key(), SW_SHOWNORMAL, LaunchPurpose::play); });
    EXPECT_EQ(message, "Autorisation reutilisee");
    EXPECT_EQ(game.exit_code(), game_terminated_code);
    EXPECT_FALSE(sessions_active(installation.path()));

    // Every identifier was new: the first 4096 were all answered (refused), the last was not.
    EXPECT_TRUE(installation.report_has("requests answered=4096 refused=4096")) << installation.report().back();
    EXPECT_FALSE(installation.report_has("requests answered=4097 refused=4097"));
    EXPECT_EQ(installation.state_file("session-" + installation.reported("pid") + "-error.txt"),
              "Destination auth differente de la configuration Builder");
}

}  // namespace
}  // namespace valmorine
