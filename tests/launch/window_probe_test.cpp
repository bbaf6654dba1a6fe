// The start-up probe's texts, and probe steps over real top-level windows of this process.
#include <gtest/gtest.h>

#include <windows.h>

#include "launch/window_probe.h"
#include "support/test_support.h"

namespace valmorine {
namespace {

TEST(ProbeTexts, TraceLinesReportFile) {
    EXPECT_EQ(probe_trace_line(L"eter - main", true, 800, 600), "eter - main visible=1 width=800 height=600\n");
    EXPECT_EQ(probe_trace_line(L"cl\u00e9\u4e2d", false, 0, -3), "cl?? visible=0 width=0 height=-3\n");
    EXPECT_EQ(probe_trace_text(77, 0, "a\nb\n"), "engine_pid=77 observations=0\na\nb\n");
    EXPECT_EQ(probe_report_json(12, 345, 3),
              "{\"patcher_pid\":12,\"engine_pid\":345,\"same_process\":false,\"visible_window_observations\":3}");
}

// The limits are inclusive: 400 by 300 passes, while 399 wide or 299 high fails even when the
// other side is large. The name must begin with "eter - ", with the same case and spaces, and
// nothing has to follow it. The dialog class, Windows' own for dialog boxes, must match in full,
// neither longer nor shorter.
TEST(ProbeTexts, GameAndDialogWindows) {
    EXPECT_TRUE(is_game_window(L"eter - main", 400, 300));
    EXPECT_TRUE(is_game_window(L"eter - ", 1920, 1080));
    EXPECT_FALSE(is_game_window(L"eter - main", 399, 600));
    EXPECT_FALSE(is_game_window(L"eter - main", 800, 299));
    EXPECT_FALSE(is_game_window(L"Eter - main", 800, 600));
    EXPECT_FALSE(is_game_window(L"eter -main", 800, 600));
    EXPECT_TRUE(is_dialog_window(L"#32770"));
    EXPECT_FALSE(is_dialog_window(L"#327701"));
    EXPECT_FALSE(is_dialog_window(L"#3277"));
}

// A top-level window of this process with the class name and client size given.
class TestWindow {
public:
    // The title is "probe" for every window, while the traces expected below show the class name,
    // which is thus what the probe goes by.
    TestWindow(const std::wstring& class_name, int width, int height, bool visible = true) : class_name_(class_name) {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = class_name_.c_str();
        RegisterClassW(&window_class);
        RECT frame{0, 0, width, height};
        // Grows the rectangle from the client area to the whole window with border and caption.
        // Left and top turn negative, which is why the size passed on is a difference of edges. An
        // 800 by 600 request then reads as exactly that in the trace.
        AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
        window_ = CreateWindowExW(0, class_name_.c_str(), L"probe", WS_OVERLAPPEDWINDOW, 0, 0, frame.right - frame.left,
                                  frame.bottom - frame.top, nullptr, nullptr, window_class.hInstance, nullptr);
        // The style has no WS_VISIBLE, so without this call the window exists but stays hidden.
        if (visible) ShowWindow(window_, SW_SHOWNORMAL);
    }
    ~TestWindow() {
        // The window goes first, because a class cannot be unregistered while a window of it
        // exists.
        DestroyWindow(window_);
        UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
    }
    HWND get() const { return window_; }
    // Whether a WM_CLOSE waits in this thread's queue for the window (taken out if so).
    bool close_posted() const {
        MSG message;
        // The message is removed but not dispatched, so the default procedure never gets to
        // destroy the window. A second call answers true only if another WM_CLOSE was posted.
        return PeekMessageW(&message, window_, WM_CLOSE, WM_CLOSE, PM_REMOVE) != FALSE;
    }

private:
    std::wstring class_name_;
    HWND window_ = nullptr;
};

class WindowProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With no buffer the call returns the size needed, and 0 if the variable is not set.
        // Skipping in SetUp keeps the test body from running.
        if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0) GTEST_SKIP() << "needs the tests' X display";
    }
    test::TempDir dir;
    std::string trace() { return test::read_bytes(dir / L".valmorine" / L"game-probe-trace.txt"); }
    bool reported() { return std::filesystem::exists(dir / L".valmorine" / L"game-probe.json"); }
};

// The trace is written before the step counts its own sighting, so three steps show 0, 1 and 2
// while the count reaches 3 at the last. That third sighting writes the report and posts the
// close.
TEST_F(WindowProbeTest, ThreeSightingsWriteTheReportAndCloseTheWindow) {
    TestWindow game(L"eter - probe", 800, 600);
    TestWindow hidden(L"eter - hidden", 800, 600, false);
    // The test plays both parts, patcher and engine, so the same pid is expected twice in the
    // report. same_process is false all the same, as it is in the text test above.
    const DWORD pid = GetCurrentProcessId();
    WindowProbe probe(dir.path(), pid, GetTickCount64());

    probe.probe_step();
    EXPECT_TRUE(trace().starts_with("engine_pid=" + std::to_string(pid) + " observations=0\n")) << trace();
    EXPECT_NE(trace().find("eter - probe visible=1 width=800 height=600\n"), std::string::npos) << trace();
    EXPECT_NE(trace().find("eter - hidden visible=0 width="), std::string::npos) << trace();
    probe.probe_step();  // within the second: nothing happens
    EXPECT_TRUE(trace().starts_with("engine_pid=" + std::to_string(pid) + " observations=0\n"));
    EXPECT_FALSE(game.close_posted());

    // A little over the one second that must lie between two probes, so the next step is not
    // passed over like the one before.
    Sleep(1050);
    probe.probe_step();
    EXPECT_NE(trace().find(" observations=1\n"), std::string::npos);
    EXPECT_FALSE(reported());
    Sleep(1050);
    probe.probe_step();
    EXPECT_NE(trace().find(" observations=2\n"), std::string::npos);
    // Stops here if there is no report, since the next line reads its file.
    ASSERT_TRUE(probe.reported());
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"game-probe.json"),
              "{\"patcher_pid\":" + std::to_string(pid) + ",\"engine_pid\":" + std::to_string(pid) +
                  ",\"same_process\":false,\"visible_window_observations\":3}");
    EXPECT_TRUE(game.close_posted());
    // The hidden window has a fitting name too, but being traced is not enough to be asked to
    // close.
    EXPECT_FALSE(hidden.close_posted());
}

// One window is a pixel too narrow, one has a capital letter, one starts with an accented letter.
// Each appears in the trace, and the count stays at 0.
TEST_F(WindowProbeTest, WindowsThatAreNotTheGamesAreTracedButNotCounted) {
    TestWindow narrow(L"eter - narrow", 399, 600);
    TestWindow capital(L"Eter - capital", 800, 600);
    TestWindow accented(L"\u00e9ter - \u4e2d", 500, 400);
    WindowProbe probe(dir.path(), GetCurrentProcessId(), GetTickCount64());
    for (int i = 0; i < 3; ++i) {
        probe.probe_step();
        Sleep(1050);
    }
    // The fourth spaced step, one more than a real game window needs for its report.
    probe.probe_step();
    EXPECT_FALSE(probe.reported());
    EXPECT_FALSE(reported());
    EXPECT_NE(trace().find(" observations=0\n"), std::string::npos);
    EXPECT_NE(trace().find("eter - narrow visible=1 width=399 height=600\n"), std::string::npos) << trace();
    EXPECT_NE(trace().find("Eter - capital visible=1 width=800 height=600\n"), std::string::npos) << trace();
    EXPECT_NE(trace().find("?ter - ? visible=1 width=500 height=400\n"), std::string::npos) << trace();
}

// One sighting is enough. The trace is written and the close posted before the step throws, so
// both can be checked after the failure.
TEST_F(WindowProbeTest, ADialogFailsTheValidationAndIsAskedToClose) {
    TestWindow dialog(L"#32770", 300, 120);
    WindowProbe probe(dir.path(), GetCurrentProcessId(), GetTickCount64());
    EXPECT_EQ(test::error_message([&] { probe.probe_step(); }),
              "Demarrage du moteur non valide ; consulter syserr.txt");
    EXPECT_NE(trace().find("#32770 visible=1"), std::string::npos) << trace();
    EXPECT_TRUE(dialog.close_posted());
}

TEST_F(WindowProbeTest, ThirtySecondsAfterTheLaunchTheValidationFails) {
    TestWindow game(L"eter - late", 800, 600);
    // The launch is dated thirty seconds back instead of waiting. The window would count as a game
    // window, yet the limit decides.
    WindowProbe probe(dir.path(), GetCurrentProcessId(), GetTickCount64() - 30000);
    EXPECT_EQ(test::error_message([&] { probe.probe_step(); }),
              "Demarrage du moteur non valide ; consulter syserr.txt");
    EXPECT_FALSE(reported());
}

TEST_F(WindowProbeTest, OtherProcessesWindowsNeverAppear) {
    TestWindow mine(L"eter - mine", 800, 600);
    // No process has the identifier 0, so every window belongs to another one.
    WindowProbe probe(dir.path(), 0, GetTickCount64());
    probe.probe_step();
    // Only the header is left: windows of other processes are not even traced, including this
    // test's own.
    EXPECT_EQ(trace(), "engine_pid=0 observations=0\n");
}

}  // namespace
}  // namespace valmorine
