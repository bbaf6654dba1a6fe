// The executables' moves survive real process death: the runner dies at a named step, and
// whatever it leaves, there is always an executable to go back to, and the recovery mode of the
// helper copy leaves exactly the old patcher at the installation's path.
#include <gtest/gtest.h>

#include "core/version.h"
#include "self_update_support.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;
using test::SelfInstallation;

constexpr std::uint32_t killed = 77;

struct KillCase {
    const char* action;  // what the runner does: swap, restore or recover
    const char* step;    // where it dies
};

class KilledSwap : public testing::TestWithParam<KillCase> {
protected:
    std::uint32_t run(const std::wstring& action, const std::string& step) {
        return test::run_program(
            test::program_folder() / L"swap_runner.exe",
            action + L" \"" + installation.folder().wstring() + L"\" " + std::wstring(step.begin(), step.end()));
    }

    SelfInstallation installation;
};

TEST_P(KilledSwap, TheRecoveryLeavesTheOldPatcherInPlace) {
    const std::string old_bytes = test::read_bytes(installation.target());
    const std::string new_bytes = test::read_bytes(test::program_folder() / L"stub_patcher.exe");
    const fs::path helper = installation.copy_helper();
    installation.stage(new_bytes, patcher_version + 1, patcher_version);

    const std::string action = GetParam().action;
    // Each action starts from the state the one before it leaves.
    if (action != "swap") {
        ASSERT_EQ(run(L"swap", "-"), 0u);
    }
    if (action == "recover") {
        // A rolled-back swap, then a second one that was never confirmed.
        ASSERT_EQ(run(L"restore", "-"), 0u);
        ASSERT_EQ(run(L"swap", "-"), 0u);
    }
    ASSERT_EQ(run(std::wstring(action.begin(), action.end()), GetParam().step), killed);

    // Never no executable at all: the old one is in place or saved.
    ASSERT_TRUE(fs::exists(installation.target()) || fs::exists(installation.self(L"previous.bin")));
    if (fs::exists(installation.self(L"previous.bin"))) {
        test::ChildProcess recovery(helper, L"--self-recover", installation.folder());
        EXPECT_EQ(recovery.wait(), 0u);
        EXPECT_FALSE(fs::exists(installation.self(L"previous.bin")));
    }
    EXPECT_EQ(test::read_bytes(installation.target()), old_bytes);
    if (fs::exists(installation.self(L"unconfirmed.bin"))) {
        EXPECT_EQ(test::read_bytes(installation.self(L"unconfirmed.bin")), new_bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledSwap,
                         testing::Values(KillCase{"swap", "locked"}, KillCase{"swap", "digest-written"},
                                         KillCase{"swap", "target-saved"}, KillCase{"swap", "candidate-placed"},
                                         KillCase{"restore", "locked"}, KillCase{"restore", "target-taken-back"},
                                         KillCase{"restore", "previous-restored"}, KillCase{"recover", "locked"},
                                         KillCase{"recover", "target-set-aside"},
                                         KillCase{"recover", "previous-restored"},
                                         KillCase{"recover", "records-removed"}),
                         [](const auto& test_case) {
                             std::string name = std::string(test_case.param.action) + "_" + test_case.param.step;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

// The new version confirmed its start after the helper had stopped waiting, and the backup is
// still there: the recovery keeps the new version instead of undoing a good update.
TEST(LateConfirmation, TheRecoveryKeepsTheConfirmedVersion) {
    SelfInstallation installation;
    const std::string new_bytes = test::read_bytes(test::program_folder() / L"stub_patcher.exe");
    const fs::path helper = installation.copy_helper();
    installation.stage(new_bytes, patcher_version + 1, patcher_version);
    ASSERT_EQ(test::run_program(test::program_folder() / L"swap_runner.exe",
                                L"swap \"" + installation.folder().wstring() + L"\" -"),
              0u);
    test::write_bytes(installation.self(L"ready.json"),
                      "{\"version\":" + std::to_string(patcher_version + 1) + ",\"pid\":4321,\"sha256\":\"" +
                          sha256_hex(new_bytes) + "\"}");

    test::ChildProcess recovery(helper, L"--self-recover", installation.folder());
    EXPECT_EQ(recovery.wait(), 0u);
    EXPECT_EQ(test::read_bytes(installation.target()), new_bytes);
    for (const wchar_t* gone : {L"previous.bin", L"previous.sha256", L"pending", L"unconfirmed.bin"}) {
        EXPECT_FALSE(fs::exists(installation.self(gone))) << fs::path(gone).string();
    }
    EXPECT_NE(test::read_bytes(installation.self(L"handover.txt")).find("outcome=kept-by-recovery\n"),
              std::string::npos);
    // The kept version was started: the stub notes each of its runs.
    EXPECT_TRUE(installation.watch_until([&] { return fs::exists(installation.folder() / L"stub-pid.txt"); }));
}

// The helper died right after the swap (a kill point of the hand-over), before it started the
// new version: the player's next start is the new version, which completes the hand-over itself
// instead of leaving a backup for a recovery by hand.
TEST(KilledHelper, TheNextStartOfTheNewVersionCompletesTheHandOver) {
    SelfInstallation installation;
    const std::string new_bytes = test::read_bytes(test::newer_patcher());
    installation.stage(new_bytes, patcher_version + 1, patcher_version);
    ASSERT_EQ(test::run_program(test::program_folder() / L"swap_runner.exe",
                                L"swap \"" + installation.folder().wstring() + L"\" candidate-placed"),
              killed);
    ASSERT_TRUE(fs::exists(installation.self(L"previous.bin")));

    test::ChildProcess start(installation.target(), L"", installation.folder());
    ASSERT_TRUE(installation.watch_until([&] {
        try {
            return test::read_bytes(installation.self(L"ready.json")).find(sha256_hex(new_bytes)) !=
                       std::string::npos &&
                   !fs::exists(installation.self(L"previous.bin")) && !fs::exists(installation.self(L"pending"));
        } catch (const std::exception&) {
            return false;
        }
    })) << installation.seen();
    EXPECT_EQ(test::read_bytes(installation.target()), new_bytes);
    EXPECT_NE(test::read_bytes(installation.self(L"handover.txt")).find("outcome=confirmed\n"), std::string::npos);
    EXPECT_TRUE(installation.boxes().empty()) << installation.seen();
}

}  // namespace
}  // namespace valmorine
