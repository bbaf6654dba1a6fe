// The main window on a 96 DPI screen and on a 144 DPI screen (Wine's LogPixels), in a failed
// and in a verified state: the window takes the size its first-rectangle rule gives, every
// control lies inside the client area and the window's outline, no two overlap, every text
// fits in the font it is painted with, and the 144 DPI window places each control where the
// 96 DPI window does, scaled. CTest runs the 96 DPI case in the tests' prefix, and the 144 DPI
// case in a prefix of its own (wine-at-dpi.sh), after the first, whose layout it compares with.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/text.h"
#include "doubles/scripted_server.h"
#include "skin/skin.h"
#include "skin/skin_geometry.h"
#include "support/patcher_runner.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/sha256.h"
#include "window/window_driver.h"
#include "window/window_layout.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

enum : int { phase = 203, step = 206 };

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

    // A release of one file, with launcher content, on the scripted server.
    void publish() {
        const std::string client(200000, 'c');
        const std::string digest = sha256_hex(client);
        const std::string manifest = "VALMORINE\t1\nRELEASE\t7\tr7\tSaison_7\t1\nFILE\tmetin2client.exe\t" +
                                     std::to_string(client.size()) + "\t" + digest + "\n";
        server_ = std::make_unique<test::ScriptedServer>(R"({"/manifest.rpm": [{"body_file": "manifest.rpm"}],
            "/manifest.sig": [{"body_file": "manifest.sig"}], "/launcher.txt": [{"body_file": "launcher.txt"}],
            "/objects/)" + digest + R"(": [{"body_file": "client"}]})");
        test::write_bytes(server_->folder() / L"manifest.rpm", manifest);
        test::write_bytes(server_->folder() / L"manifest.sig", test::sign_with_test_key(manifest));
        test::write_bytes(server_->folder() / L"client", client);
        test::write_bytes(server_->folder() / L"launcher.txt",
                          "VALMORINE-CONTENT\t1\nNEWS\tLa saison 7 est ouverte : nouveaux donjons, nouvelles "
                          "montures.\nEVENTS\tTournoi samedi \xC3\xA0 20 h.\nSTATUS\tEn ligne\n"
                          "COMMUNITY\thttps://valmorine.example/\n");
        configure(server_->url("/"));
    }

    // The window's layout in its present state, checked, and its screenshot kept.
    test::WindowLayout check(const test::PatcherWindow& window, unsigned dpi, const std::string& state) {
        window.screenshot("WindowAtDpi-" + std::to_string(dpi) + "-" + state);
        const test::WindowLayout layout = test::measure_layout(window.window());
        EXPECT_EQ(layout.controls.size(), 23u) << state;
        EXPECT_TRUE(test::placement_faults(layout).empty()) << state << ":" << joined(test::placement_faults(layout));
        EXPECT_TRUE(test::text_faults(layout).empty()) << state << ":" << joined(test::text_faults(layout));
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

    // Opens the window in a failed and in a verified state at this DPI and checks both; keeps
    // the verified state's layout.
    void check_states(unsigned dpi, test::WindowLayout* verified) {
        ASSERT_EQ(GetDpiForSystem(), dpi) << "the prefix's LogPixels";
        {
            configure("http://127.0.0.1:1/");  // nothing listens there
            test::PatcherWindow window(patcher);
            ASSERT_NE(window.window(), nullptr);
            ASSERT_TRUE(window.wait_text(phase, L"Op\u00e9ration interrompue"));
            EXPECT_EQ(GetDpiForWindow(window.window()), dpi);
            expect_first_rectangle(check(window, dpi, "failed"), dpi);
        }
        publish();
        test::PatcherWindow window(patcher);
        ASSERT_NE(window.window(), nullptr);
        ASSERT_TRUE(window.wait_text(step, L"Client v\u00e9rifi\u00e9"));
        *verified = check(window, dpi, "verified");
        expect_first_rectangle(*verified, dpi);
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
}

TEST_F(WindowAtDpi, At144DpiEverythingScalesAndNothingIsClippedOrOverlaps) {
    test::WindowLayout layout;
    check_states(144, &layout);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fs::exists(reference_layout_file())) << "the 96 DPI case keeps the layout compared with here";
    const test::WindowLayout reference = test::parse_layout_text(test::read_bytes(reference_layout_file()));
    ASSERT_FALSE(reference.controls.empty());
    const std::vector<std::string> faults = test::scaling_faults(reference, layout);
    EXPECT_TRUE(faults.empty()) << joined(faults);
    std::cout << "against 96 DPI: " << layout.scale() / reference.scale() << " times the 96 DPI window's scale\n";
}

}  // namespace
}  // namespace valmorine
