// The start-up validation through the real patcher: the headless update against nginx, then
// the validation launch of the test game client, under the tests' X display.
#include <gtest/gtest.h>

#include <windows.h>

#include "launch/game_installation.h"
#include "launch/game_launch.h"
#include "support/nginx_origin.h"
#include "support/patcher_runner.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

class StartupValidation : public ::testing::Test {
protected:
    test::GameInstallation installation;
    test::NginxOrigin origin;
    fs::path patcher;

    void SetUp() override {
        test::write_bytes(origin.folder() / L"manifest.rpm", installation.release_text());
        test::write_bytes(origin.folder() / L"manifest.sig", installation.signature());
        installation.configure("url=" + origin.url() + "\ndevelopment=1\nserver_authorization=0\n");
        patcher = test::install_patcher(installation.path());
    }

    std::string operation_error() { return installation.state_file("operation-error.txt"); }
};

TEST_F(StartupValidation, AGameWindowSeenThreeTimesIsReportedAndTheGamesCodeReturned) {
    installation.script({"hello", "window 800 600 eter - validation", "exit 7"});
    const test::PatcherRun run = test::run_patcher(patcher, L"--validate-game-startup");
    EXPECT_EQ(run.exit_code, 7u);
    EXPECT_TRUE(run.box_texts.empty());
    EXPECT_EQ(installation.state_file("result.json"), "{\"sequence\":7,\"transferred\":0,\"complete\":true}");
    EXPECT_TRUE(installation.report_has("window_close_received"));

    const std::string pid = installation.reported("pid");
    // The patcher's own pid is the one its welcome carried.
    EXPECT_EQ(installation.state_file("game-probe.json"),
              "{\"patcher_pid\":" + installation.reported("welcome_patcher_pid") + ",\"engine_pid\":" + pid +
                  ",\"same_process\":false,\"visible_window_observations\":3}");
    // The probe that asked the window to close had seen it; the trace is rewritten by every
    // probe until the game ended, so a slow exit may leave one that came after the window.
    EXPECT_TRUE(installation.reported("probe_trace_at_close").starts_with("engine_pid=" + pid + " observations="))
        << installation.reported("probe_trace_at_close");
    EXPECT_TRUE(installation.report_has("probe_trace_at_close=eter - validation visible=1 width=800 height=600"));
    const std::string trace = installation.state_file("game-probe-trace.txt");
    EXPECT_TRUE(trace.starts_with("engine_pid=" + pid + " observations=")) << trace;
}

TEST_F(StartupValidation, ADialogBoxFailsTheValidation) {
    installation.script({"hello", "dialog", "hang"});
    test::GameWatcher game(installation);
    const test::PatcherRun run = test::run_patcher(patcher, L"--validate-game-startup");
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(operation_error(), "Demarrage du moteur non valide ; consulter syserr.txt");
    // The probe asked the box to close before the game was terminated.
    EXPECT_EQ(game.exit_code(), game_terminated_code);
    EXPECT_NE(installation.state_file("game-probe-trace.txt").find("#32770 visible=1"), std::string::npos);
    EXPECT_FALSE(fs::exists(installation / L".valmorine" / L"game-probe.json"));
}

TEST_F(StartupValidation, AGameThatEndsWithoutAWindowIsNotValidated) {
    installation.script({"hello", "sleep 5000", "exit 0"});
    const test::PatcherRun run = test::run_patcher(patcher, L"--validate-game-startup");
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(operation_error(), "Fenetre de jeu non observee");
}

TEST_F(StartupValidation, AWindowTooSmallRunsIntoTheThirtySecondLimit) {
    installation.script({"hello", "window 399 600 eter - small"});
    test::GameWatcher game(installation);
    const test::PatcherRun run = test::run_patcher(patcher, L"--validate-game-startup");
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(operation_error(), "Demarrage du moteur non valide ; consulter syserr.txt");
    EXPECT_EQ(game.exit_code(), game_terminated_code);
    EXPECT_NE(installation.state_file("game-probe-trace.txt").find("eter - small visible=1 width=399 height=600\n"),
              std::string::npos);
}

// A game that sends requests and never reads the responses: once they fill its pipe, the next
// one waits for room only so long; the validation ends with the channel's failure instead of
// hanging past its limit, and the game is terminated.
TEST_F(StartupValidation, AGameThatStopsReadingEndsTheValidation) {
    installation.script({"hello", "flood 200 127.0.0.1 11000", "hang"});
    test::GameWatcher game(installation);
    const test::PatcherRun run = test::run_patcher(patcher, L"--validate-game-startup");
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(operation_error(), "Canal du moteur ferme");
    EXPECT_EQ(game.exit_code(), game_terminated_code);
    EXPECT_FALSE(installation.report_has("flood_written=200"));
}

// The game inherits the session lock: killing the patcher that started it leaves the lock
// held, and an update started by a new patcher is deferred.
TEST_F(StartupValidation, TheGameKeepsUpdatesDeferredAfterItsPatcherEnded) {
    installation.script({"hello", "hang"});
    test::GameWatcher game(installation);
    {
        test::ChildProcess first(patcher, L"--validate-game-startup", installation.path());
        while (installation.reported("welcome_nonce").empty()) {
            ASSERT_EQ(WaitForSingleObject(first.handle(), 10), static_cast<DWORD>(WAIT_TIMEOUT))
                << "the patcher ended before the game's welcome";
        }
        first.kill(9);
        first.wait();
    }

    // A newer release that changes one file of the installation.
    const std::string client = test::read_bytes(installation / L"metin2client.exe");
    std::string text = test::start_up_release_text(8, client);
    const std::string old_line = "FILE\tdevil.dll\t5\t" + sha256_hex("devil") + "\n";
    const std::string new_line = "FILE\tdevil.dll\t6\t" + sha256_hex("devil2") + "\n";
    ASSERT_NE(text.find(old_line), std::string::npos);
    text.replace(text.find(old_line), old_line.size(), new_line);
    test::write_bytes(origin.folder() / L"manifest.rpm", text);
    test::write_bytes(origin.folder() / L"manifest.sig", test::sign_with_test_key(text));
    test::write_bytes(origin.folder() / L"objects" / fs::path(sha256_hex("devil2")), "devil2");

    const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(operation_error(),
              "Mise a jour differee : fermez toutes les sessions de jeu de cette installation. Le patcher reessaiera "
              "automatiquement.");
    EXPECT_EQ(test::read_bytes(installation / L"devil.dll"), "devil");
}

}  // namespace
}  // namespace valmorine
