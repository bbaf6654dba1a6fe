/*
 * Finds the patcher's window by polling the desktop, then works on it from two sides: Win32 calls
 * read its state, while pointer moves, clicks and captures go through a shell script run on the
 * Linux side. PatcherWindow owns the process it starts and keeps the window handle found by its
 * constructor, which the later calls use. Waiting goes through eventually(), so a condition is
 * polled until it holds or its time runs out.
 */
#include "window/window_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/text.h"

namespace valmorine::test {
namespace fs = std::filesystem;

fs::path screenshot_folder() {
    const fs::path folder = program_folder().parent_path() / L"window-screenshots";
    fs::create_directories(folder);
    return folder;
}

// The script receives the path of a mark file before the tool's own arguments, and the wait ends
// when that file exists. The path is converted to Unix form because a Linux shell reads it.
void run_x11(const std::wstring& arguments) {
    static std::atomic<int> counter{0};
    TempDir marks;
    const fs::path done = marks / (L"done-" + std::to_wstring(++counter));
    const std::wstring script = utf8_to_utf16(source_folder() + "/tests/window/x11.sh");
    run_linux_program(L"/bin/sh " + script + L" " + utf8_to_utf16(unix_path(done)) + L" " + arguments,
                      [&] { return fs::exists(done); });
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout. The
// limit is checked between calls: a slow condition can overrun it. The steady clock keeps changes
// of the system time out of the wait.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::wstring window_text(HWND window) {
    wchar_t buffer[4096] = {};
    // WM_GETTEXT reaches another process's window; a hung window must not hang the test.
    DWORD_PTR copied = 0;
    // If the call fails or times out, the zeroed buffer gives an empty string, which callers
    // cannot tell from an empty control. Text beyond 4095 characters is cut.
    SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, &copied);
    return buffer;
}

namespace {
// Carries the criteria into the EnumWindows callback and the result out. A process_id of 0 accepts
// any process and a null title any title; the class is compared in every case.
struct Search {
    DWORD process_id;
    const wchar_t* class_name;
    const wchar_t* title;
    HWND found;
};

// TRUE moves on to the next window, FALSE stops at the first match. EnumWindows then returns FALSE
// as well, so callers read `found` rather than its result.
BOOL CALLBACK match(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    if (std::wstring(name) != search->class_name) return TRUE;
    if (search->process_id != 0) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != search->process_id) return TRUE;
    }
    if (search->title != nullptr) {
        wchar_t title[512] = {};
        GetWindowTextW(window, title, 512);
        if (std::wstring(title) != search->title) return TRUE;
    }
    search->found = window;
    return FALSE;
}
}  // namespace

HWND find_process_window(DWORD process_id, const wchar_t* class_name) {
    Search search{process_id, class_name, nullptr, nullptr};
    EnumWindows(match, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND find_top_window(const wchar_t* class_name, const wchar_t* title) {
    Search search{0, class_name, title, nullptr};
    EnumWindows(match, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

PatcherWindow::PatcherWindow(const fs::path& executable, const std::wstring& arguments)
    : process_(std::make_unique<ChildProcess>(executable, arguments, executable.parent_path())) {
    // The pointer rests where the last test clicked: away from this window, no tooltip shows.
    run_x11(L"xdotool mousemove 0 0");
    // Being found is not enough: a window exists before it is shown, and a click or screenshot
    // needs it on the screen. On a time-out the failure is recorded but the object is still built,
    // and window_ may be null.
    if (!eventually([&] {
            window_ = find_process_window(process_->id(), L"ValmorinePatcherV1");
            return window_ != nullptr && IsWindowVisible(window_);
        })) {
        ADD_FAILURE() << "the main window did not appear: the window tests need an X display "
                         "(run them through scripts/test)";
    }
}

// A zero wait only asks whether the process still runs. This also ends the patcher when a failed
// ASSERT leaves the test early.
PatcherWindow::~PatcherWindow() {
    if (WaitForSingleObject(process_->handle(), 0) == WAIT_TIMEOUT) process_->kill();
}

// `last` lives outside the lambda so that the failure message can quote the final text read. The
// failure recorded here does not stop the test; callers wrap the call in ASSERT_TRUE for that.
bool PatcherWindow::wait_text(int identifier, const std::wstring& part, std::chrono::milliseconds timeout) const {
    std::wstring last;
    const bool seen = eventually(
        [&] {
            last = text(identifier);
            return last.find(part) != std::wstring::npos;
        },
        timeout);
    if (!seen) {
        ADD_FAILURE() << "control " << identifier << " never showed \"" << utf16_to_utf8(part) << "\"; it shows \""
                      << utf16_to_utf8(last) << "\"";
    }
    return seen;
}

RECT PatcherWindow::rect() const {
    RECT r{};
    GetWindowRect(window_, &r);
    return r;
}

void PatcherWindow::click(int identifier) const {
    // A window another test opened may lie over this one: a user brings it to the front first.
    SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(window_);
    RECT r{};
    // GetWindowRect gives screen coordinates, which xdotool expects. A control from 100 to 240
    // across is clicked at x = 170.
    GetWindowRect(control(identifier), &r);
    const long x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    run_x11(L"xdotool mousemove " + std::to_wstring(x) + L" " + std::to_wstring(y) + L" click 1");
}

// The crop is width x height + left + top: a rectangle from (100, 50) to (900, 650) gives
// 800x600+100+50. It is cut from the root window, so anything lying over the area is captured too.
void screenshot_area(const RECT& r, const std::string& name) {
    const fs::path file = screenshot_folder() / (utf8_to_utf16(name) + L".png");
    const std::wstring crop = std::to_wstring(r.right - r.left) + L"x" + std::to_wstring(r.bottom - r.top) + L"+" +
                              std::to_wstring(r.left) + L"+" + std::to_wstring(r.top);
    run_x11(L"import -window root -crop " + crop + L" " + utf8_to_utf16(unix_path(file)));
}

void PatcherWindow::screenshot(const std::string& name) const {
    // Let the window finish painting what it just changed.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    screenshot_area(rect(), name);
}

// A hidden window still counts as present; only its destruction ends the wait. The process may
// live on afterwards, which wait_exit() checks separately.
bool PatcherWindow::gone(std::chrono::milliseconds timeout) const {
    return eventually([&] { return !IsWindow(window_); }, timeout);
}

}  // namespace valmorine::test
