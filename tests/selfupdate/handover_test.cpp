// The self-update through the real processes, up to the new patcher's window: the installed
// patcher of version 6, its helper copy and the new executable, against nginx. What each leaves
// on disk is read afterwards. These open main windows, so they take turns with the window tests.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "core/version.h"
#include "formats/signed_text.h"
#include "self_update_support.h"
#include "selfupdate/self_helper.h"
#include "doubles/mini_json.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;
using test::ended;
using test::exit_code;
using test::read_bytes;
using test::SelfInstallation;
using test::stub_bytes;


TEST(SelfHandOver, TheNewVersionRunsAtTheInstallationsPathAndConfirms) {
    SelfInstallation installation;
    const std::string old_bytes = read_bytes(installation.target());
    const std::string new_bytes = read_bytes(test::newer_patcher());
    installation.publish_with_tool(test::newer_patcher());

    test::ChildProcess old_patcher(installation.target(), L"--self-update-only", installation.folder());
    ASSERT_TRUE(installation.watch_until([&] {
        return fs::exists(installation.self(L"ready.json")) && !fs::exists(installation.self(L"pending"));
    })) << installation.seen();
    EXPECT_EQ(old_patcher.wait(), 0u);
    EXPECT_TRUE(installation.boxes().empty()) << installation.seen();

    EXPECT_EQ(read_bytes(installation.target()), new_bytes);
    EXPECT_NE(new_bytes, old_bytes);
    for (const wchar_t* gone : {L"previous.bin", L"previous.sha256", L"pending", L"candidate.bin"}) {
        EXPECT_FALSE(fs::exists(installation.self(gone))) << fs::path(gone).string();
    }
    // The helper copy stays until a later start cleans it.
    EXPECT_TRUE(fs::exists(installation.state(L"self-helper.exe")));

    const std::string ready = read_bytes(installation.self(L"ready.json"));
    const test::JsonValue record = test::parse_json(ready);
    EXPECT_EQ(record.at("version").number, patcher_version + 1);
    EXPECT_EQ(record.at("sha256").string, sha256_hex(new_bytes));
    const std::wstring image = test::process_image(static_cast<DWORD>(record.at("pid").number));
    EXPECT_TRUE(same_path_elements(image, installation.target().wstring())) << fs::path(image).string();
}

TEST(SelfHandOver, ANewVersionThatEndsBeforeConfirmingIsRolledBack) {
    SelfInstallation installation;
    const std::string old_bytes = read_bytes(installation.target());
    test::write_bytes(installation.folder() / L"stub-mode.txt", "exit");
    installation.publish(stub_bytes(), patcher_version + 1, patcher_version);

    test::ChildProcess old_patcher(installation.target(), L"--self-update-only", installation.folder());
    EXPECT_EQ(old_patcher.wait(), 0u);
    ASSERT_TRUE(installation.watch_until([&] {
        return installation.box_shown("Nouvelle version fermee avant initialisation, restauration effectuee");
    })) << installation.seen();
    EXPECT_TRUE(fs::exists(installation.folder() / L"stub-pid.txt")) << "the new version never ran";
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
    EXPECT_EQ(read_bytes(installation.self(L"candidate.bin")), stub_bytes());
    EXPECT_TRUE(fs::exists(installation.self(L"pending")));
    EXPECT_FALSE(fs::exists(installation.self(L"previous.bin")));
    // The old patcher was started again, in its window.
    EXPECT_TRUE(installation.watch_until([&] { return !installation.running_processes().empty(); },
                                         std::chrono::seconds(20)));
}

TEST(SelfHandOver, AnUnconfirmedVersionKeepsTheBackupUntilTheRecoveryPutsItBack) {
    SelfInstallation installation;
    const std::string old_bytes = read_bytes(installation.target());
    test::write_bytes(installation.folder() / L"stub-mode.txt", "hang");
    installation.publish(stub_bytes(), patcher_version + 1, patcher_version);

    test::ChildProcess old_patcher(installation.target(), L"--self-update-only", installation.folder());
    EXPECT_EQ(old_patcher.wait(), 0u);
    ASSERT_TRUE(installation.watch_until([&] {
        return installation.box_shown("Redemarrage non confirme : sauvegarde conservee pour recuperation manuelle");
    })) << installation.seen();
    EXPECT_EQ(read_bytes(installation.target()), stub_bytes());
    EXPECT_EQ(read_bytes(installation.self(L"previous.bin")), old_bytes);
    EXPECT_EQ(read_bytes(installation.self(L"previous.sha256")), sha256_hex(old_bytes));
    EXPECT_TRUE(fs::exists(installation.self(L"pending")));
    EXPECT_FALSE(fs::exists(installation.self(L"ready.json")));
    installation.end_running_processes();

    const fs::path helper = installation.state(L"self-helper.exe");
    ASSERT_TRUE(fs::exists(helper)) << installation.seen();
    {
        test::ChildProcess recovery(helper, L"--self-recover", installation.folder());
        EXPECT_EQ(recovery.wait(), 0u);
    }
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
    EXPECT_EQ(read_bytes(installation.self(L"unconfirmed.bin")), stub_bytes());
    for (const wchar_t* gone : {L"previous.bin", L"previous.sha256", L"pending"}) {
        EXPECT_FALSE(fs::exists(installation.self(gone))) << fs::path(gone).string();
    }
    installation.end_running_processes();  // the restored patcher, started in its window

    // A second recovery finds nothing staged. The restored patcher removes the helper copy at
    // its start once nothing is pending, so the second run is from a copy put back by hand.
    test::ChildProcess again(installation.copy_helper(), L"--self-recover", installation.folder());
    ASSERT_TRUE(installation.watch_until([&] { return ended(again); })) << installation.seen();
    EXPECT_EQ(exit_code(again), 1u);
    EXPECT_TRUE(installation.box_shown("Fichier absent ou trop grand"));
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
}

// A "new version" that is no program at all: the helper cannot start it, puts the old one back
// and leaves it for the player to start.
TEST(SelfHandOver, ANewVersionThatCannotStartIsRolledBack) {
    SelfInstallation installation;
    const std::string old_bytes = read_bytes(installation.target());
    const std::string not_a_program = test::patterned_bytes(5000);
    installation.publish(not_a_program, patcher_version + 1, patcher_version);

    test::ChildProcess old_patcher(installation.target(), L"--self-update-only", installation.folder());
    EXPECT_EQ(old_patcher.wait(), 0u);
    ASSERT_TRUE(installation.watch_until([&] { return installation.box_shown("Redemarrage du patcher impossible"); }))
        << installation.seen();
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
    EXPECT_EQ(read_bytes(installation.self(L"candidate.bin")), not_a_program);
    EXPECT_TRUE(fs::exists(installation.self(L"pending")));
    EXPECT_FALSE(fs::exists(installation.self(L"previous.bin")));
}

// A helper run by hand against a real installed patcher in its window, which never asked to be
// replaced unless the test makes its event.
class HandMadeParent : public testing::Test {
protected:
    HandMadeParent() {
        installation.stage(read_bytes(test::newer_patcher()), patcher_version + 1, patcher_version);
        helper = installation.copy_helper();
    }

    // Runs the helper against the parent to its end; returns its exit code.
    std::uint32_t run_helper(const std::function<void()>& while_waiting = {}) {
        test::ChildProcess run(helper, L"--self-helper " + std::to_wstring(parent.id()), installation.folder());
        bool handled = false;
        EXPECT_TRUE(installation.watch_until(
            [&] {
                if (!handled && while_waiting) {
                    handled = true;
                    while_waiting();
                }
                return ended(run);
            },
            std::chrono::seconds(100)))
            << installation.seen();
        return exit_code(run);
    }

    SelfInstallation installation;
    fs::path helper;
    const std::string old_bytes = read_bytes(installation.target());
    test::ChildProcess parent{installation.target(), L"", installation.folder()};
};

TEST_F(HandMadeParent, AParentThatDidNotAskIsLeftAlone) {
    EXPECT_EQ(run_helper(), 1u);
    EXPECT_TRUE(installation.box_shown("Parent ne demande pas le remplacement")) << installation.seen();
    EXPECT_EQ(WaitForSingleObject(parent.handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the parent was ended";
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
}

TEST_F(HandMadeParent, ABackupWaitingForRecoveryStopsTheSwap) {
    test::write_bytes(installation.self(L"previous.bin"), "an older patcher");
    const std::wstring name = L"Local\\ValmorineSelfParent_" + std::to_wstring(parent.id());
    const HANDLE asked = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(asked, nullptr);
    // Once the helper has asked, the parent goes, as a real one does.
    EXPECT_EQ(run_helper([&] {
                  if (WaitForSingleObject(asked, 30000) == WAIT_OBJECT_0) parent.kill(0);
              }),
              1u);
    CloseHandle(asked);
    EXPECT_TRUE(installation.box_shown("Recuperation precedente a traiter avant nouvelle auto-mise a jour"))
        << installation.seen();
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
    EXPECT_EQ(read_bytes(installation.self(L"previous.bin")), "an older patcher");
    EXPECT_TRUE(fs::exists(installation.self(L"candidate.bin")));
}

TEST_F(HandMadeParent, AParentThatStaysOpenStopsTheSwapAfterAMinute) {
    const std::wstring name = L"Local\\ValmorineSelfParent_" + std::to_wstring(parent.id());
    const HANDLE asked = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(run_helper(), 1u);
    EXPECT_EQ(WaitForSingleObject(asked, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "the helper never asked";
    CloseHandle(asked);
    EXPECT_TRUE(installation.box_shown("Le patcher precedent ne s'est pas ferme")) << installation.seen();
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
    EXPECT_FALSE(fs::exists(installation.self(L"previous.bin")));
}

}  // namespace
}  // namespace valmorine
