// Play from the real window: the last check, a game session per click, and a window that goes
// while the process waits for its games.
#include <gtest/gtest.h>

#include "core/text.h"
#include "doubles/auth_service.h"
#include "doubles/scripted_server.h"
#include "launch/game_installation.h"
#include "support/patcher_runner.h"
#include "support/test_support.h"
#include "window/window_driver.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

enum : int {
    verify = 101,
    play = 102,
    cancel = 103,
    close = 110,
    server_line = 201,
    phase = 203,
    step = 206,
    play_hint = 208
};

struct GameWindows {
    std::wstring class_name;
    std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND window, LPARAM parameter) {
    auto* games = reinterpret_cast<GameWindows*>(parameter);
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    if (name == games->class_name) games->found.push_back(window);
    return TRUE;
}

// The windows of this test's game clients: the class is the test's own, since the tests run
// side by side on one desktop.
std::wstring game_class() { return L"ValmorineWindowTestGame" + std::to_wstring(GetCurrentProcessId()); }

void count_manifests(const test::ScriptedServer& server, int* count) {
    *count = 0;
    for (const auto& request : server.requests()) *count += request.path == "/manifest.rpm";
}

std::vector<HWND> game_windows() {
    GameWindows games{game_class(), {}};
    EnumWindows(collect, reinterpret_cast<LPARAM>(&games));
    return games.found;
}

class PlayFromTheWindow : public testing::Test {
protected:
    // The members are already built when this body runs: the server's folder can take the release
    // files its script names, and its URL is known when the configuration is written.
    PlayFromTheWindow() {
        test::write_bytes(server.folder() / L"manifest.rpm", installation.release_text());
        test::write_bytes(server.folder() / L"manifest.sig", installation.signature());
        installation.configure("url=" + server.url("/") + "\ndevelopment=1\nserver_authorization=0\n");
    }

    // A test that failed half-way leaves no client of its own behind.
    ~PlayFromTheWindow() override {
        for (HWND game : game_windows()) PostMessageW(game, WM_CLOSE, 0, 0);
    }

    // The running test's name comes first, so two tests using the same state keep separate
    // screenshots. GoogleTest knows a current test only while one runs, so call this from a test
    // body.
    std::string name(const std::string& state) {
        return std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + state;
    }

    test::GameInstallation installation;
    test::ScriptedServer server{
        R"({"/manifest.rpm": [{"body_file": "manifest.rpm"}], "/manifest.sig": [{"body_file": "manifest.sig"}]})"};
    // Declared after `installation` because members are initialised in declaration order and this
    // one needs its path.
    fs::path patcher = test::install_patcher(installation.path());
};

TEST_F(PlayFromTheWindow, EachClickStartsAnotherClientAndTheProcessWaitsForThem) {
    // Each client shows a small window until it is told to close, then ends normally.
    installation.script({"hello", "window 240 90 " + utf16_to_utf8(game_class()), "exit 0"});
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(step, L"Client v\u00e9rifi\u00e9 \u2014 pr\u00eat \u00e0 jouer"));
    EXPECT_TRUE(window.enabled(play));
    EXPECT_EQ(window.text(phase), L"Fichiers v\u00e9rifi\u00e9s\t100 %");
    EXPECT_EQ(window.text(play_hint), L"") << "no game was started yet";
    window.screenshot(name("ready"));

    window.click(play);
    ASSERT_TRUE(window.wait_text(step, L"Session lanc\u00e9e \u2014 JOUER permet d'ouvrir un autre client"));
    ASSERT_TRUE(test::eventually([] { return game_windows().size() == 1; }))
        << "the first click started no client; the step line says: " << utf16_to_utf8(window.text(step));
    EXPECT_TRUE(window.enabled(play)) << "play stays enabled for another client";
    EXPECT_TRUE(window.wait_text(play_hint, L"Cliquez \u00e0 nouveau pour ouvrir un autre client."));
    window.screenshot(name("first-session"));

    window.click(play);
    ASSERT_TRUE(test::eventually([] { return game_windows().size() == 2; }))
        << "the second click started no client; the step line says: " << utf16_to_utf8(window.text(step));
    EXPECT_TRUE(window.wait_text(step, L"Session lanc\u00e9e"));

    // Closing the window while two games run: the window goes, the process stays for them.
    window.click(close);
    ASSERT_TRUE(window.gone());
    EXPECT_EQ(WaitForSingleObject(OpenProcess(SYNCHRONIZE, FALSE, window.process_id()), 1000),
              static_cast<DWORD>(WAIT_TIMEOUT))
        << "the patcher ended while its games still ran";
    for (HWND game : game_windows()) PostMessageW(game, WM_CLOSE, 0, 0);
    EXPECT_EQ(window.wait_exit(), 0u);
}

// Once the last game has ended, the window says again what it offers: the session line and the
// hint about another client are no longer true.
TEST_F(PlayFromTheWindow, TheSessionLinesGoWhenTheGameEnds) {
    installation.script({"hello", "window 240 90 " + utf16_to_utf8(game_class()), "exit 0"});
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(step, L"Client v\u00e9rifi\u00e9 \u2014 pr\u00eat \u00e0 jouer"));
    window.click(play);
    ASSERT_TRUE(window.wait_text(step, L"Session lanc\u00e9e"));
    ASSERT_TRUE(test::eventually([] { return game_windows().size() == 1; }));
    ASSERT_TRUE(window.wait_text(play_hint, L"Cliquez \u00e0 nouveau"));
    window.screenshot(name("playing"));

    for (HWND game : game_windows()) PostMessageW(game, WM_CLOSE, 0, 0);
    ASSERT_TRUE(test::eventually(
        [&] { return window.text(step) == L"Client v\u00e9rifi\u00e9 \u2014 pr\u00eat \u00e0 jouer"; }))
        << utf16_to_utf8(window.text(step));
    EXPECT_EQ(window.text(play_hint), L"");
    EXPECT_TRUE(window.enabled(play));
    window.screenshot(name("game-ended"));
}

// A game is refused an authorization (the service is down) and runs on: the window no longer
// reads "Session lancée" but the refusal, with what to do.
TEST_F(PlayFromTheWindow, ARefusedAuthorizationIsShownWhileTheGameRuns) {
    const std::string port = std::to_string(test::refused_port());
    installation.configure("url=" + server.url("/") + "\ndevelopment=1\nserver_authorization=1\nauth_host=127.0.0.1\n"
                           "auth_port=" + port + "\n");
    installation.script({"hello", "request 1 127.0.0.1 " + port, "window 240 90 " + utf16_to_utf8(game_class()),
                         "exit 0"});
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(step, L"pr\u00eat \u00e0 jouer"));
    window.click(play);
    ASSERT_TRUE(window.wait_text(step, L"Serveur d'autorisation injoignable\nServeur du jeu injoignable"));
    ASSERT_TRUE(test::eventually([] { return game_windows().size() == 1; })) << "the game runs on";
    EXPECT_TRUE(window.enabled(play));
    window.screenshot(name("refused"));
    for (HWND game : game_windows()) PostMessageW(game, WM_CLOSE, 0, 0);
    EXPECT_TRUE(window.wait_text(step, L"Client v\u00e9rifi\u00e9 \u2014 pr\u00eat \u00e0 jouer"));
}

TEST_F(PlayFromTheWindow, AGameEndingWithAnErrorIsShownAndLogged) {
    installation.script({"hello", "exit 4294967295"});
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(step, L"pr\u00eat \u00e0 jouer"));
    window.click(play);
    ASSERT_TRUE(window.wait_text(step, L"Session terminee avec le code -1\nRelancez JOUER"));
    EXPECT_NE(test::read_bytes(installation / L".valmorine" / L"patcher.log").find("Session terminee avec le code -1"),
              std::string::npos);
    EXPECT_TRUE(window.enabled(play));
    window.screenshot(name("session-error"));
}

TEST_F(PlayFromTheWindow, FilesChangedSinceTheVerificationAreRefusedAtPlay) {
    installation.script({"hello", "exit 0"});
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(step, L"pr\u00eat \u00e0 jouer"));
    // Any installed file of the release, changed behind the patcher's back.
    fs::path changed;
    for (const auto& entry : fs::recursive_directory_iterator(installation.path())) {
        const std::wstring file = entry.path().filename().wstring();
        if (entry.is_regular_file() && entry.path().wstring().find(L".valmorine") == std::wstring::npos &&
            file != L"ValmorinePatcher.exe" && file != L"valmorine.ini" &&
            file.find(L"game-client") == std::wstring::npos) {
            changed = entry.path();
            break;
        }
    }
    ASSERT_FALSE(changed.empty());
    test::write_bytes(changed, "changed");
    window.click(play);
    ASSERT_TRUE(window.wait_text(step, L"Fichiers modifies depuis verification : reparer le client"));
    EXPECT_FALSE(window.enabled(play));
    EXPECT_TRUE(installation.report().empty()) << "a client started";
}

// The idle look is only a background check and the verified client stays playable: JOUER
// pressed while the server holds the look's answer starts the game at once (the look is
// stopped), and the window then closes at once although the next look is held too.
TEST_F(PlayFromTheWindow, PlayDoesNotWaitBehindAHeldIdleLook) {
    struct FastSchedules {
        FastSchedules() { SetEnvironmentVariableW(L"VALMORINE_TEST_SECOND_MS", L"10"); }
        ~FastSchedules() { SetEnvironmentVariableW(L"VALMORINE_TEST_SECOND_MS", nullptr); }
    } fast;
    // After the verification's fetch, every fetch of the manifest trickles 64 bytes a second:
    // read to its end, it would take about a quarter of an hour.
    test::ScriptedServer held(R"({"/manifest.rpm": [{"body_file": "manifest.rpm"},
                                   {"body_file": "held.rpm", "chunk_size": 64, "chunk_delay_ms": 1000}],
                                  "/manifest.sig": [{"body_file": "manifest.sig"}]})");
    test::write_bytes(held.folder() / L"manifest.rpm", installation.release_text());
    test::write_bytes(held.folder() / L"manifest.sig", installation.signature());
    test::write_bytes(held.folder() / L"held.rpm", std::string(60000, 'x'));
    installation.configure("url=" + held.url("/") + "\ndevelopment=1\nserver_authorization=0\n");
    installation.script({"hello", "window 240 90 " + utf16_to_utf8(game_class()), "exit 0"});
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(step, L"Client v\u00e9rifi\u00e9 \u2014 pr\u00eat \u00e0 jouer"));
    int manifests = 0;
    ASSERT_TRUE(test::eventually([&] {
        count_manifests(held, &manifests);
        return manifests == 2;
    }));
    window.click(play);
    ASSERT_TRUE(test::eventually([] { return game_windows().size() == 1; }))
        << "no client started; the step line says: " << utf16_to_utf8(window.text(step));
    EXPECT_TRUE(window.wait_text(step, L"Session lanc\u00e9e"));
    // The look was stopped, not given up on after the server's silence: no failure of the
    // server is shown (a look that waited for its time-out says "échange interrompu").
    EXPECT_EQ(window.text(server_line), L"Serveur de mises \u00e0 jour : connect\u00e9, manifeste v\u00e9rifi\u00e9");
    window.screenshot(name("session-beside-held-look"));
    for (HWND game : game_windows()) PostMessageW(game, WM_CLOSE, 0, 0);
    ASSERT_TRUE(window.wait_text(step, L"Client v\u00e9rifi\u00e9 \u2014 pr\u00eat \u00e0 jouer"));
    // The next look, held in its turn, does not hold the close.
    ASSERT_TRUE(test::eventually([&] {
        count_manifests(held, &manifests);
        return manifests == 3;
    }));
    window.click(close);
    EXPECT_TRUE(window.gone());
    EXPECT_EQ(window.wait_exit(), 0u);
}

}  // namespace
}  // namespace valmorine
