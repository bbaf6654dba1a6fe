// The patcher-update button of the real window: a newer patcher is published while the window
// is open; the click stages it, the window hands over to the helper copy and goes, and the new
// version's window comes up at the installation's own path, confirmed.
#include <gtest/gtest.h>

#include <cstdio>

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

// A check, a staging of the 29 MB test patcher and a hand-over have no time limit of their own:
// this bound only keeps a broken run from waiting for ever. A loaded machine (load average over
// 60 on 8 cores) took more than 90 s for them.
constexpr auto patcher_steps = 180s;

// A release of one file on the installation's server.
void publish_release(test::SelfInstallation& installation) {
    const std::string client = "client of release 7";
    const std::string manifest = "VALMORINE\t1\nRELEASE\t7\tr7\tSaison_7\t6\nFILE\tmetin2client.exe\t" +
                                 std::to_string(client.size()) + "\t" + sha256_hex(client) + "\n";
    test::write_bytes(installation.origin().folder() / L"manifest.rpm", manifest);
    test::write_bytes(installation.origin().folder() / L"manifest.sig", test::sign_with_test_key(manifest));
    test::write_bytes(installation.origin().folder() / L"objects" / utf8_to_utf16(sha256_hex(client)), client);
}

// Clicks the patcher-update button of a window that shows a verified client. Windows of other
// tests' patchers open in the middle of the same screen: the click is made again until the
// check has started. Once started, the step line leaves the verified text (the check, the
// staging's progress, the hand-over) or the window closes; on a loaded machine any of these may
// be all the test sees.
bool check_for_new_patcher(test::PatcherWindow& window) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        window.click(patcher_update);
        if (test::eventually(
                [&] {
                    return !IsWindow(window.window()) ||
                           window.text(step).find(L"Client v\u00e9rifi\u00e9") == std::wstring::npos;
                },
                30s)) {
            return true;
        }
    }
    return false;
}

// How many hand-overs the window's patcher gave up because its helper copy did not answer in time.
std::size_t hand_overs_not_ready(test::SelfInstallation& installation) {
    const fs::path log = installation.state(L"patcher.log");
    const std::string text = fs::exists(log) ? test::read_bytes(log) : std::string();
    std::size_t count = 0;
    for (std::size_t at = text.find(test::helper_not_ready); at != std::string::npos;
         at = text.find(test::helper_not_ready, at + 1)) {
        ++count;
    }
    return count;
}

// The window of the installed patcher has started a check that finds the newer patcher: waits
// until it has handed over and ended. On a loaded machine the helper copy may start too slowly
// to answer in time: the window then stays, checks the client as it is, and the player's next
// check hands over again; so does this, at most three times, each time after checking that
// nothing was half-done.
void expect_hand_over(test::SelfInstallation& installation, test::PatcherWindow& old_window) {
    const std::string installed = test::read_bytes(installation.target());
    const fs::path log = installation.state(L"patcher.log");
    for (std::size_t not_ready = 1;; ++not_ready) {
        ASSERT_TRUE(installation.watch_until(
            [&] { return old_window.ended() || hand_overs_not_ready(installation) >= not_ready; }, patcher_steps))
            << installation.seen() << "; log: " << (fs::exists(log) ? test::read_bytes(log) : std::string());
        if (old_window.ended() || not_ready == 3) break;
        std::printf("the helper copy did not answer in time (%zu); the next check hands over again\n", not_ready);
        installation.expect_hand_over_not_ready(installed, old_window.process_id());
        ASSERT_TRUE(old_window.wait_text(step, L"Client v\u00e9rifi\u00e9", patcher_steps));
        ASSERT_TRUE(check_for_new_patcher(old_window)) << "the patcher-update button never started its check";
    }
    EXPECT_EQ(old_window.wait_exit(patcher_steps), 0u);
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
        patcher_steps))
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
    ASSERT_TRUE(check_for_new_patcher(old_window)) << "the patcher-update button never started its check";
    expect_hand_over(installation, old_window);
    expect_new_version_window(installation, "SelfUpdateFromTheWindow-new-version");
}

TEST(SelfUpdateFromTheWindow, TheFirstVerificationHandsOverBeforeCheckingTheClient) {
    test::SelfInstallation installation;
    publish_release(installation);
    installation.publish_with_tool(test::newer_patcher());
    test::PatcherWindow old_window(installation.target());
    expect_hand_over(installation, old_window);
    // The old version never verified the client before handing over: the new one did.
    expect_new_version_window(installation, "SelfUpdateFromTheWindow-first-verification");
}

// A headless --self-update-only (a script): what became of the hand-over is written in the state
// folder and the log, and the new version's window shows it once; the next start does not.
TEST(SelfUpdateFromTheWindow, AHeadlessHandOverIsShownOnceByTheNewVersionsWindow) {
    test::SelfInstallation installation;
    publish_release(installation);
    installation.publish_with_tool(test::newer_patcher());
    EXPECT_EQ(installation.self_update_headless(), 0u) << test::read_bytes(installation.state(L"operation-error.txt"));

    const std::wstring notice = L"Patcher mis \u00e0 jour : version 7 install\u00e9e\nClient v\u00e9rifi\u00e9";
    HWND new_window = nullptr;
    ASSERT_TRUE(test::eventually(
        [&] {
            new_window = nullptr;
            for (const DWORD id : installation.running_processes()) {
                if (HWND found = test::find_process_window(id, L"ValmorinePatcherV1")) new_window = found;
            }
            return new_window != nullptr && IsWindowVisible(new_window) &&
                   test::window_text(GetDlgItem(new_window, step)).find(notice) != std::wstring::npos;
        },
        patcher_steps))
        << installation.seen() << " "
        << (new_window != nullptr ? utf16_to_utf8(test::window_text(GetDlgItem(new_window, step))) : std::string());
    EXPECT_EQ(test::window_text(GetDlgItem(new_window, patcher_version_line)), L"Patcher v7");
    RECT area{};
    GetWindowRect(new_window, &area);
    test::screenshot_area(area, "SelfUpdateFromTheWindow-hand-over-outcome");

    const std::string record = test::read_bytes(installation.self(L"handover.txt"));
    EXPECT_NE(record.find("outcome=confirmed\n"), std::string::npos) << record;
    EXPECT_NE(record.find("shown=1\n"), std::string::npos) << record;
    const std::string log = test::read_bytes(installation.state(L"patcher.log"));
    EXPECT_NE(log.find("Mise a jour du patcher (version 7) : nouvelle version installee\n"), std::string::npos) << log;
    installation.end_running_processes();

    // Once only.
    test::PatcherWindow again(installation.target());
    ASSERT_TRUE(again.wait_text(step, L"Client v\u00e9rifi\u00e9", patcher_steps));
    EXPECT_EQ(again.text(step).find(L"Patcher mis \u00e0 jour"), std::wstring::npos) << utf16_to_utf8(again.text(step));
}

}  // namespace
}  // namespace valmorine
