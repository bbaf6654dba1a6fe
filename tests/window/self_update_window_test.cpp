// The patcher-update button of the real window: a newer patcher is published while the window
// is open; the click stages it, the window hands over to the helper copy and goes, and the new
// version's window comes up at the installation's own path, confirmed.
#include <gtest/gtest.h>

#include "core/text.h"
#include "selfupdate/self_update_support.h"
#include "support/signing.h"
#include "trust/sha256.h"
#include "window/window_driver.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum : int { patcher_update = 106, step = 206, patcher_version_line = 207 };

// A release of one file on the installation's server.
void publish_release(test::SelfInstallation& installation) {
    const std::string client = "client of release 7";
    const std::string manifest = "VALMORINE\t1\nRELEASE\t7\tr7\tSaison_7\t6\nFILE\tmetin2client.exe\t" +
                                 std::to_string(client.size()) + "\t" + sha256_hex(client) + "\n";
    test::write_bytes(installation.origin().folder() / L"manifest.rpm", manifest);
    test::write_bytes(installation.origin().folder() / L"manifest.sig", test::sign_with_test_key(manifest));
    test::write_bytes(installation.origin().folder() / L"objects" / utf8_to_utf16(sha256_hex(client)), client);
}

// Waits for the new version's window, checks what it shows and where it runs from, and keeps a
// screenshot of it.
void expect_new_version_window(test::SelfInstallation& installation, const std::string& screenshot) {
    HWND new_window = nullptr;
    ASSERT_TRUE(test::eventually(
        [&] {
            // Only a window of this installation's processes: other tests run patchers too.
            new_window = nullptr;
            for (const DWORD id : installation.running_processes()) {
                if (HWND found = test::find_process_window(id, L"ValmorinePatcherV1")) new_window = found;
            }
            return new_window != nullptr && IsWindowVisible(new_window) &&
                   test::window_text(GetDlgItem(new_window, step)).find(L"Client v\u00e9rifi\u00e9") !=
                       std::wstring::npos;
        },
        90s))
        << installation.seen();
    EXPECT_EQ(test::window_text(GetDlgItem(new_window, patcher_version_line)), L"Patcher v7");
    DWORD new_process = 0;
    GetWindowThreadProcessId(new_window, &new_process);
    EXPECT_TRUE(fs::equivalent(test::process_image(new_process), installation.target()));
    EXPECT_EQ(test::read_bytes(installation.target()), test::read_bytes(test::newer_patcher()));
    EXPECT_TRUE(fs::exists(installation.self(L"ready.json")));
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(installation.self(L"previous.bin")); }, 30s));
    RECT area{};
    GetWindowRect(new_window, &area);
    test::screenshot_area(area, screenshot);
}

TEST(SelfUpdateFromTheWindow, ThePatcherUpdateButtonHandsOverToTheNewVersion) {
    test::SelfInstallation installation;
    publish_release(installation);
    test::PatcherWindow old_window(installation.target());
    ASSERT_TRUE(old_window.wait_text(step, L"Client v\u00e9rifi\u00e9"));
    EXPECT_EQ(old_window.text(patcher_version_line), L"Patcher v6");

    installation.publish_with_tool(test::newer_patcher());
    // Windows of other tests' patchers open in the middle of the same screen: the click is made
    // again until the check has started. Once started, the step line leaves the verified text
    // (the check, the staging's progress, the hand-over) or the window closes; on a loaded
    // machine any of these may be all the test sees.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        old_window.click(patcher_update);
        started = test::eventually(
            [&] {
                return !IsWindow(old_window.window()) ||
                       old_window.text(step).find(L"Client v\u00e9rifi\u00e9") == std::wstring::npos;
            },
            30s);
    }
    ASSERT_TRUE(started) << "the patcher-update button never started its check";
    EXPECT_EQ(old_window.wait_exit(90s), 0u);
    expect_new_version_window(installation, "SelfUpdateFromTheWindow-new-version");
}

TEST(SelfUpdateFromTheWindow, TheFirstVerificationHandsOverBeforeCheckingTheClient) {
    test::SelfInstallation installation;
    publish_release(installation);
    installation.publish_with_tool(test::newer_patcher());
    test::PatcherWindow old_window(installation.target());
    EXPECT_EQ(old_window.wait_exit(90s), 0u);
    // The old version never verified the client: the new one did.
    expect_new_version_window(installation, "SelfUpdateFromTheWindow-first-verification");
}

}  // namespace
}  // namespace valmorine
