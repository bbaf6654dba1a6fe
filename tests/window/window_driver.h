// The real patcher's main window driven as a user drives it: clicks and keys through xdotool on
// the X display, screenshots through ImageMagick, and what the window shows read back from its
// controls.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "support/test_support.h"

namespace valmorine::test {

// Where the screenshots of the window tests are kept (build/test/window-screenshots).
std::filesystem::path screenshot_folder();

// Runs an X11 tool (xdotool, import) to its end; its arguments are single words.
void run_x11(const std::wstring& arguments);

// Waits until `condition` holds; false after the time-out.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The text of a window of another process (UTF-16).
std::wstring window_text(HWND window);

class PatcherWindow {
public:
    // Starts the patcher and waits for its main window.
    explicit PatcherWindow(const std::filesystem::path& executable, const std::wstring& arguments = L"");
    ~PatcherWindow();
    PatcherWindow(const PatcherWindow&) = delete;
    PatcherWindow& operator=(const PatcherWindow&) = delete;

    HWND window() const { return window_; }
    HWND control(int identifier) const { return GetDlgItem(window_, identifier); }
    std::wstring text(int identifier) const { return window_text(control(identifier)); }
    bool enabled(int identifier) const { return IsWindowEnabled(control(identifier)) != FALSE; }

    // Waits until the control's text contains `part`; the test fails with the last text seen.
    bool wait_text(int identifier, const std::wstring& part,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    // A left click at the centre of the control, through the X server.
    void click(int identifier) const;
    // The rectangle of the main window on the screen.
    RECT rect() const;
    // The main window as it is on the screen, saved as <name>.png among the screenshots.
    void screenshot(const std::string& name) const;

    bool gone(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    std::uint32_t wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return process_->wait(timeout);
    }
    DWORD process_id() const { return process_->id(); }
    bool ended() const { return WaitForSingleObject(process_->handle(), 0) == WAIT_OBJECT_0; }

private:
    std::unique_ptr<ChildProcess> process_;
    HWND window_ = nullptr;
};

// The top-level window of this class and process, or null.
HWND find_process_window(DWORD process_id, const wchar_t* class_name);

// A window of the class, of any process, whose title is `title`; null when none.
HWND find_top_window(const wchar_t* class_name, const wchar_t* title);

// Saves the whole screen area of `rect` as <name>.png among the screenshots.
void screenshot_area(const RECT& rect, const std::string& name);

}  // namespace valmorine::test
