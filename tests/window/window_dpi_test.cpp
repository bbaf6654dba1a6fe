// The main window on a 96 DPI screen and on a 144 DPI screen (Wine's LogPixels), in each state a
// player reaches (failed and retrying, failed on a refused address, downloading, deferred while a
// game runs, verified, after a patcher check that found nothing newer): the window takes the size its first-rectangle rule gives, every
// control lies inside the client area and the window's outline, no two overlap, every text
// fits in the font it is painted with, and the 144 DPI window places each control where the
// 96 DPI window does, scaled. CTest runs the 96 DPI case in the tests' prefix, and the 144 DPI
// case in a prefix of its own (wine-at-dpi.sh), after the first, whose layout it compares with.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/text.h"
#include "doubles/scripted_server.h"
#include "operations/failure_advice.h"
#include "skin/skin.h"
#include "skin/skin_geometry.h"
#include "launch/game_installation.h"
#include "support/lock_holder.h"
#include "support/patcher_runner.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/sha256.h"
#include "window/window_driver.h"
#include "window/window_layout.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

enum : int { play = 102, patcher_update = 106, patcher_version = 207, phase = 203, files_line = 204, network = 205, step = 206 };

// What the 96 DPI case keeps for the 144 DPI case.
fs::path reference_layout_file() { return test::screenshot_folder() / L"window-layout-96dpi.txt"; }

std::string joined(const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& fault : faults) text += "\n  " + fault;
    return text;
}

class WindowAtDpi : public testing::Test {
protected:
    void SetUp() override {
        // Windows scales the rectangles and the DPI it reports to a process that is not aware
        // (Wine does not): the test sees the window as its per-monitor aware owner does.
        enable_per_monitor_dpi();
    }

    void configure(const std::string& url) {
        test::write_bytes(dir / L"valmorine.ini", "[connection]\nurl=" + url + "\ndevelopment=1\n");
    }

    // A release of one file, with launcher content, on the scripted server; its object comes
    // slowly enough to watch when `slow`.
    // The news and the events as long as the publishing tool accepts (180 bytes), the status
    // of a maintenance notice.
    // With `announce`, release 8 is announced beside it ("next.rpm"), its one changed file
    // served slowly enough to watch the preload.
    void publish(bool slow = false, bool announce = false) {
        const std::string news = sized(
            "La saison 7 est ouverte : nouveaux donjons au nord de Valmorine, montures de guerre, "
            "artisanat revu et classement des guildes remis \xC3\xA0 z\xC3\xA9ro. Bonne chance \xC3\xA0 tous, "
            "aventuriers !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
        const std::string events = sized(
            "Samedi 20 h : tournoi d'ar\xC3\xA8ne par \xC3\xA9quipes de trois. Dimanche 18 h : chasse au "
            "dragon des marais, r\xC3\xA9" "compenses doubl\xC3\xA9" "es pour les guildes inscrites avant vendredi, rendez-vous au portail.");
        const std::string status = "Maintenance mardi de 6 h \xC3\xA0 8 h : serveurs ferm\xC3\xA9s, mise \xC3\xA0 jour 7.2";
        const std::string client(200000, 'c');
        const std::string digest = sha256_hex(client);
        const std::string manifest = "VALMORINE\t1\nRELEASE\t7\tr7\tSaison_7\t1\nFILE\tmetin2client.exe\t" +
                                     std::to_string(client.size()) + "\t" + digest + "\n";
        server_ = std::make_unique<test::ScriptedServer>(std::string(R"({
            "/manifest.sig": [{"body_file": "manifest.sig"}], "/launcher.txt": [{"body_file": "launcher.txt"}],
            "/manifest.rpm": [{"body_file": "manifest.rpm")") + (slow ? R"(, "body_delay_ms": 1500)" : "") + R"(}],
            "/objects/)" + digest + R"(": [{"body_file": "client")" +
            (slow ? R"(, "chunk_size": 16384, "chunk_delay_ms": 300)" : "") + "}]" +
            (announce ? R"(, "/next.rpm": [{"body_file": "next.rpm"}], "/next.sig": [{"body_file": "next.sig"}],
                           "/objects/)" + sha256_hex(next_client()) + R"(": [{"body_file": "next-client",
                           "ranges": true, "chunk_size": 16384, "chunk_delay_ms": 300}])"
                      : std::string()) +
            "}");
        if (announce) {
            const std::string next = "VALMORINE\t1\nRELEASE\t8\tr8\tSaison_8\t1\nFILE\tmetin2client.exe\t" +
                                     std::to_string(next_client().size()) + "\t" + sha256_hex(next_client()) + "\n";
            test::write_bytes(server_->folder() / L"next.rpm", next);
            test::write_bytes(server_->folder() / L"next.sig", test::sign_with_test_key(next));
            test::write_bytes(server_->folder() / L"next-client", next_client());
        }
        test::write_bytes(server_->folder() / L"manifest.rpm", manifest);
        test::write_bytes(server_->folder() / L"manifest.sig", test::sign_with_test_key(manifest));
        test::write_bytes(server_->folder() / L"client", client);
        test::write_bytes(server_->folder() / L"launcher.txt",
                          "VALMORINE-CONTENT\t1\nNEWS\t" + news + "\nEVENTS\t" + events + "\nSTATUS\t" + status +
                              "\nCOMMUNITY\thttps://valmorine.example/\n");
        configure(server_->url("/"));
    }

    static std::string next_client() { return std::string(200000, 'd'); }

    // The window's layout in its present state, checked, and its screenshot kept.
    test::WindowLayout check(const test::PatcherWindow& window, unsigned dpi, const std::string& state) {
        window.screenshot("WindowAtDpi-" + std::to_string(dpi) + "-" + state);
        const test::WindowLayout layout = test::measure_layout(window.window());
        EXPECT_EQ(layout.controls.size(), 23u) << state;
        EXPECT_TRUE(test::placement_faults(layout).empty()) << state << ":" << joined(test::placement_faults(layout));
        EXPECT_TRUE(test::text_faults(layout).empty()) << state << ":" << joined(test::text_faults(layout));
        const std::string art = test::read_bytes(test::source_file("src/skin/art/draw_skin.py"));
        EXPECT_TRUE(test::art_faults(layout, art).empty()) << state << ":" << joined(test::art_faults(layout, art));
        return layout;
    }

    // The window is as large as the first-rectangle rule makes it on this screen at this DPI,
    // and has no frame: its client area is all of it.
    static void expect_first_rectangle(const test::WindowLayout& layout, unsigned dpi) {
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        const PixelRect expected = initial_rect_in({work.left, work.top, work.right, work.bottom}, dpi / 96.0);
        EXPECT_EQ(layout.window.left, expected.left);
        EXPECT_EQ(layout.window.top, expected.top);
        EXPECT_EQ(layout.window.right, expected.right);
        EXPECT_EQ(layout.window.bottom, expected.bottom);
        EXPECT_EQ(layout.client.cx, layout.window.right - layout.window.left);
        EXPECT_EQ(layout.client.cy, layout.window.bottom - layout.window.top);
        std::cout << dpi << " DPI: work area " << work.right - work.left << " x " << work.bottom - work.top
                  << ", window " << layout.client.cx << " x " << layout.client.cy << ", " << layout.scale()
                  << " px per design unit\n";
    }

    // Exactly 180 bytes of the text.
    static std::string sized(std::string text) {
        EXPECT_GE(text.size(), 180u);
        text.resize(180);
        return text;
    }

    // The layout's text faults with this text in the step line (or another control).
    static std::vector<std::string> step_faults(const test::WindowLayout& layout, const std::wstring& text,
                                                int id = step) {
        test::WindowLayout shown = layout;
        for (test::ControlPlace& control : shown.controls) {
            if (control.id == id) control.text = text;
        }
        return test::text_faults(shown);
    }

    // Every advice the window can show fits one line of the step line of this layout, below its
    // failure: whole when the failure's text takes one line (the longer ones show whole in the
    // tooltip).
    static void expect_every_advice_fits(const test::WindowLayout& layout) {
        for (const AdviceRule& rule : advice_rules()) {
            const std::wstring advice = utf8_to_utf16(rule.advice);
            std::wstring failure = rule.prefix.empty() ? L"Lecture impossible" : utf8_to_utf16(rule.prefix);
            if (failure.ends_with(L' ')) failure += L"a.bin";
            if (step_faults(layout, failure + L"\nx").empty()) {
                EXPECT_EQ(joined(step_faults(layout, failure + L"\n" + advice)), "");
            } else {
                EXPECT_EQ(joined(step_faults(layout, L"x\n" + advice)), "");
            }
        }
    }

    // Opens the window in each state at this DPI and checks each; keeps the verified state's
    // layout.
    void check_states(unsigned dpi, test::WindowLayout* verified) {
        ASSERT_EQ(GetDpiForSystem(), dpi) << "the prefix's LogPixels";
        {
            configure("http://127.0.0.1:1/");  // nothing listens there
            test::PatcherWindow window(patcher);
            ASSERT_NE(window.window(), nullptr);
            ASSERT_TRUE(window.wait_text(phase, L"Op\u00e9ration interrompue"));
            ASSERT_TRUE(window.wait_text(network, L"Nouvel essai automatique dans "));
            EXPECT_EQ(GetDpiForWindow(window.window()), dpi);
            const test::WindowLayout failed = check(window, dpi, "failed-retrying");
            expect_first_rectangle(failed, dpi);
            expect_every_advice_fits(failed);
        }
        {
            test::write_bytes(dir / L"valmorine.ini", "[connection]\nurl=http://127.0.0.1:1/\ndevelopment=0\n");
            test::PatcherWindow window(patcher);
            ASSERT_TRUE(window.wait_text(step, L"Seule une origine HTTPS approuvee est autorisee\n"));
            check(window, dpi, "failed-setup");
        }
        publish(true);
        {
            // A game runs: the update waits for it, with its size.
            test::LockHolder game(L"shared", dir.path());
            test::PatcherWindow window(patcher);
            ASSERT_TRUE(window.wait_text(step, L"V\u00e9rification du manifeste sign\u00e9\u2026"));
            check(window, dpi, "verifying");
            ASSERT_TRUE(window.wait_text(files_line, L"Mise \u00e0 jour en attente : "));
            check(window, dpi, "deferred");
            game.release();
            ASSERT_TRUE(window.wait_text(files_line, L"Progression : "));
            check(window, dpi, "downloading");
        }
        test::PatcherWindow window(patcher);
        ASSERT_NE(window.window(), nullptr);
        ASSERT_TRUE(window.wait_text(step, L"Client v\u00e9rifi\u00e9"));
        *verified = check(window, dpi, "verified");
        expect_first_rectangle(*verified, dpi);
        window.click(patcher_update);
        ASSERT_TRUE(window.wait_text(patcher_version, L"\u00e0 jour"));
        ASSERT_TRUE(window.wait_text(step, L"Client v\u00e9rifi\u00e9"));
        check(window, dpi, "patcher-current");
    }

    // An announced release preloaded while the window is idle, at this DPI: its one line on the
    // network line while it downloads and once it is staged, each whole; the widest progress
    // line fits too. Release 7 is installed by check_states.
    void check_preload(unsigned dpi) {
        publish(false, true);
        test::PatcherWindow window(patcher);
        ASSERT_TRUE(window.wait_text(network, L"Pr\u00e9chargement : "));
        const test::WindowLayout preloading = check(window, dpi, "preloading");
        EXPECT_EQ(joined(step_faults(preloading, L"Pr\u00e9chargement : 100 % de 1000,00 Mo", network)), "");
        ASSERT_TRUE(window.wait_text(network, L"Prochaine version pr\u00e9charg\u00e9e : Saison_8"));
        check(window, dpi, "preloaded");
    }

    // A game started from the window, at this DPI: the session line and the hint for another.
    void check_playing(unsigned dpi) {
        test::GameInstallation game;
        const fs::path installed = test::install_patcher(game.path());
        const std::wstring game_class = L"ValmorineDpiTestGame" + std::to_wstring(GetCurrentProcessId());
        test::ScriptedServer server(
            R"({"/manifest.rpm": [{"body_file": "manifest.rpm"}], "/manifest.sig": [{"body_file": "manifest.sig"}]})");
        test::write_bytes(server.folder() / L"manifest.rpm", game.release_text());
        test::write_bytes(server.folder() / L"manifest.sig", game.signature());
        game.configure("url=" + server.url("/") + "\ndevelopment=1\nserver_authorization=0\n");
        game.script({"hello", "window 240 90 " + utf16_to_utf8(game_class), "exit 0"});
        test::PatcherWindow window(installed);
        ASSERT_TRUE(window.wait_text(step, L"pr\u00eat \u00e0 jouer"));
        check(window, dpi, "ready");
        window.click(play);
        ASSERT_TRUE(window.wait_text(step, L"Session lanc\u00e9e"));
        ASSERT_TRUE(window.wait_text(208, L"Cliquez \u00e0 nouveau"));
        check(window, dpi, "playing");
        HWND client = nullptr;
        ASSERT_TRUE(test::eventually([&] { return (client = FindWindowW(game_class.c_str(), nullptr)) != nullptr; }));
        PostMessageW(client, WM_CLOSE, 0, 0);
        EXPECT_TRUE(test::eventually([&] { return window.text(208).empty(); })) << "the hint outlives the game";
    }

    test::TempDir dir;
    fs::path patcher = test::install_patcher(dir.path());
    std::unique_ptr<test::ScriptedServer> server_;
};

TEST_F(WindowAtDpi, At96DpiNothingIsClippedOrOverlaps) {
    std::error_code ignored;
    fs::remove(reference_layout_file(), ignored);  // never one of an earlier run
    test::WindowLayout layout;
    check_states(96, &layout);
    if (HasFatalFailure()) return;
    test::write_bytes(reference_layout_file(), test::layout_text(layout));
    check_preload(96);
    check_playing(96);
}

TEST_F(WindowAtDpi, At144DpiEverythingScalesAndNothingIsClippedOrOverlaps) {
    test::WindowLayout layout;
    check_states(144, &layout);
    if (HasFatalFailure()) return;
    check_preload(144);
    check_playing(144);
    ASSERT_TRUE(fs::exists(reference_layout_file())) << "the 96 DPI case keeps the layout compared with here";
    const test::WindowLayout reference = test::parse_layout_text(test::read_bytes(reference_layout_file()));
    ASSERT_FALSE(reference.controls.empty());
    const std::vector<std::string> faults = test::scaling_faults(reference, layout);
    EXPECT_TRUE(faults.empty()) << joined(faults);
    std::cout << "against 96 DPI: " << layout.scale() / reference.scale() << " times the 96 DPI window's scale\n";
}

}  // namespace
}  // namespace valmorine
