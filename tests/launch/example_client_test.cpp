// The example game client of docs/game-client.md, installed as the game and run through the
// real patcher's start-up validation: it must pass exactly as a real engine would.
#include <gtest/gtest.h>

#include "doubles/auth_service.h"
#include "launch/game_installation.h"
#include "support/nginx_origin.h"
#include "support/patcher_runner.h"
#include "support/test_support.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

std::string example_client_bytes() { return test::read_bytes(test::program_folder() / L"example_game_client.exe"); }

class ExampleClient : public ::testing::Test {
protected:
    test::GameInstallation installation{example_client_bytes()};
    test::NginxOrigin origin;
    fs::path patcher;

    void SetUp() override {
        test::write_bytes(origin.folder() / L"manifest.rpm", installation.release_text());
        test::write_bytes(origin.folder() / L"manifest.sig", installation.signature());
        patcher = test::install_patcher(installation.path());
    }

    void configure(const std::string& auth_lines) {
        installation.configure("url=" + origin.url() + "\ndevelopment=1\n" + auth_lines);
    }

    void expect_validated(const test::PatcherRun& run) {
        EXPECT_EQ(run.exit_code, 0u) << installation.state_file("operation-error.txt");
        EXPECT_TRUE(run.box_texts.empty());
        const std::string probe = installation.state_file("game-probe.json");
        EXPECT_TRUE(probe.ends_with(",\"same_process\":false,\"visible_window_observations\":3}")) << probe;
        // The trace is rewritten by every probe until the game has ended: on a busy machine the
        // last probe may run after the window is gone and list none. Where it lists the
        // example's window, it is the window the guide describes.
        const std::string trace = installation.state_file("game-probe-trace.txt");
        const std::size_t start = trace.find("\neter - Valmorine example visible=");
        if (start != std::string::npos) {
            const std::string line = trace.substr(start + 1, trace.find('\n', start + 1) - start - 1);
            EXPECT_TRUE(line.ends_with(" width=800 height=600")) << trace;
        }
        EXPECT_FALSE(fs::exists(installation / L"syserr.txt"));
    }
};

TEST_F(ExampleClient, PassesTheStartUpValidationInLocalTestMode) {
    configure("server_authorization=0\n");
    expect_validated(test::run_patcher(patcher, L"--validate-game-startup"));
    EXPECT_EQ(installation.state_file("launch-status.txt"),
              "Recette locale : canal prive actif ; validation serveur non configuree");
    // No ticket is asked for when the server requires none.
    EXPECT_FALSE(fs::exists(installation / L".valmorine" / L"launch-error.txt"));
}

TEST_F(ExampleClient, AsksForOneTicketWhenTheServerRequiresThem) {
    test::AuthReply reply;
    reply.ticket = std::string(32, '\x6B');
    test::AuthServiceDouble service({reply});
    configure("server_authorization=1\nauth_host=127.0.0.1\nauth_port=" + std::to_string(service.port()) + "\n");

    expect_validated(test::run_patcher(patcher, L"--validate-game-startup"));
    EXPECT_EQ(installation.state_file("launch-status.txt"),
              "Ticket serveur obtenu ; empreinte SHA-256 : " + sha256_hex(reply.ticket));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].substr(41, 16), std::string("example-account\0", 16));
}

// A ticket refused by the service is the game's to handle: the example says so in its
// syserr.txt and still opens its window, so the validation passes.
TEST_F(ExampleClient, ARefusedTicketIsWrittenToItsErrorLog) {
    configure("server_authorization=1\nauth_host=127.0.0.1\nauth_port=" + std::to_string(test::refused_port()) + "\n");
    const test::PatcherRun run = test::run_patcher(patcher, L"--validate-game-startup");
    EXPECT_EQ(run.exit_code, 0u) << installation.state_file("operation-error.txt");
    EXPECT_EQ(installation.state_file("launch-error.txt"), "Serveur d'autorisation injoignable");
    EXPECT_NE(test::read_bytes(installation / L"syserr.txt").find("Ticket refused"), std::string::npos);
}

// Started by hand, without the patcher's channel, it refuses to run with the exit code the
// patcher reports as a refused local authorization.
TEST(ExampleClientAlone, RefusesToRunWithoutThePrivateChannel) {
    test::TempDir dir;
    test::write_bytes(dir / L"metin2client.exe", example_client_bytes());
    test::ChildProcess game(dir / L"metin2client.exe", L"", dir.path());
    EXPECT_EQ(game.wait(), 73u);
    EXPECT_NE(test::read_bytes(dir / L"syserr.txt").find("no private channel"), std::string::npos);
}

}  // namespace
}  // namespace valmorine
