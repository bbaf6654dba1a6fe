/*
 * Drives a real patcher process from outside through its windows, with no hook inside it.
 * run_patcher starts the executable, then alternates a short wait on the process handle with a
 * scan of the top-level windows owned by that process id. A dialog box is read and dismissed;
 * failing that, the main window is closed the first time it shows. Both are answered with posted
 * messages, and the loop ends when the process does or when the limit has passed.
 */
#include "support/patcher_runner.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/text.h"
#include "support/test_support.h"

namespace valmorine::test {
namespace fs = std::filesystem;

fs::path install_patcher(const fs::path& folder, const std::wstring& file_name) {
    fs::create_directories(folder);
    const fs::path target = folder / file_name;
    // Overwriting lets a test install again under the same name in the same folder.
    fs::copy_file(program_folder() / L"ValmorinePatcher.exe", target, fs::copy_options::overwrite_existing);
    return target;
}

namespace {

// Travels through EnumWindows as its LPARAM: the process id goes in, and found stays null when no
// window matches.
struct BoxSearch {
    DWORD process_id;
    HWND found;
};

// Windows gives its standard dialog boxes, message boxes included, the class #32770. Returning
// FALSE ends the enumeration at the first match, TRUE moves on to the next window.
BOOL CALLBACK find_box(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<BoxSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t class_name[16] = {};
    GetClassNameW(window, class_name, 16);
    if (owner == search->process_id && std::wstring(class_name) == L"#32770" && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// GetWindowTextW returns the length without the terminator, so the resize cuts the buffer to the
// real text; a window without text gives an empty string.
std::string window_text(HWND window) {
    std::wstring text(4096, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), 4096)));
    return utf16_to_utf8(text);
}

}  // namespace

// The patcher's main window, once it shows.
static HWND find_main_window(DWORD process_id) {
    struct Search {
        DWORD process_id;
        HWND found;
    } search{process_id, nullptr};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* s = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (owner != s->process_id || std::wstring(name) != L"ValmorinePatcherV1" || !IsWindowVisible(window)) {
                return TRUE;
            }
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

PatcherRun run_patcher(const fs::path& executable, const std::wstring& arguments, std::chrono::seconds limit) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        ADD_FAILURE() << "the patcher's error box needs an X display: run the tests through "
                         "./scripts/test, which starts Xvfb";
    }
    ChildProcess patcher(executable, arguments, executable.parent_path());
    PatcherRun run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The wait is also the polling interval: an ended process leaves the loop at once, a running
    // one is looked at about every 50 ms.
    while (WaitForSingleObject(patcher.handle(), 50) == WAIT_TIMEOUT) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the patcher did not end";
            patcher.kill();
            break;
        }
        BoxSearch search{patcher.id(), nullptr};
        EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) {
            // The flag keeps WM_CLOSE to a single post, however long the window takes to go.
            if (!run.window_shown) {
                if (HWND main = find_main_window(patcher.id())) {
                    run.window_shown = true;
                    PostMessageW(main, WM_CLOSE, 0, 0);
                }
            }
            continue;
        }
        HWND text = GetDlgItem(search.found, 0xFFFF);
        run.box_captions.push_back(window_text(search.found));
        // An empty string stands in for a missing text control, so captions and texts keep
        // matching indexes.
        run.box_texts.push_back(text != nullptr ? window_text(text) : std::string());
        // Posted, not sent, so a busy patcher cannot block this loop. The wait that follows lasts
        // about 100 × 20 ms = 2 s at most, after which the deadline is checked again.
        PostMessageW(search.found, WM_COMMAND, IDOK, 0);
        // Wait for this box to go before looking for another one.
        for (int i = 0; i < 100 && IsWindow(search.found); ++i) Sleep(20);
    }
    // After a time-out this normally reads 74, the default code of ChildProcess::kill.
    DWORD code = 0;
    GetExitCodeProcess(patcher.handle(), &code);
    run.exit_code = code;
    return run;
}

}  // namespace valmorine::test
