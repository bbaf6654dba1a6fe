// The transaction survives real process death: the runner kills itself at a named step,
// and the next recovery brings back the previous release before the commit and keeps the
// new one after it.
#include <gtest/gtest.h>

#include <filesystem>

#include "install/journal.h"
#include "transaction_fixture.h"
#include "trust/sha256.h"

namespace valmorine::test {
namespace {
namespace fs = std::filesystem;

constexpr std::uint32_t killed = 77;

// Runs the install of a release, or a recovery, in another process that dies at a step.
template <typename Releases>
class InRunner : public Releases {
protected:
    using Releases::root;

    // Runs the install of `release` in another process that dies at `step`.
    std::uint32_t install_in_runner(const SignedRelease& release, const Files& objects, const std::string& step) {
        write_bytes(files.path() / L"manifest", release.release.text);
        write_bytes(files.path() / L"signature", release.signature);
        fs::create_directories(files.path() / L"objects");
        for (const auto& [path, content] : objects)
            write_bytes(files.path() / L"objects" / sha256_hex(content), content);
        return run_program(runner(), L"install " + quoted(root()) + L" " + quoted(files.path() / L"objects") + L" " +
                                         quoted(files.path() / L"manifest") + L" " +
                                         quoted(files.path() / L"signature") + L" " + wide(step));
    }

    std::uint32_t recover_in_runner(const std::string& step) {
        return run_program(runner(), L"recover " + quoted(root()) + L" " + wide(step));
    }

    static fs::path runner() { return program_folder() / L"transaction_runner.exe"; }
    static std::wstring quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }
    static std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

    TempDir files;
};

using Crash = InRunner<TwoReleases>;

struct KillCase {
    std::string step;
    bool committed;
};

std::string kill_case_name(const testing::TestParamInfo<KillCase>& case_info) {
    std::string name = case_info.param.step;
    for (char& c : name) c = c == '-' ? '_' : c;
    return name;
}

class KilledUpdate : public Crash, public testing::WithParamInterface<KillCase> {};

TEST_P(KilledUpdate, RecoveryLeavesExactlyOneRelease) {
    ASSERT_EQ(install_in_runner(new_release(), new_files, GetParam().step), killed);
    ASSERT_TRUE(fs::exists(state("transaction/active")));

    installer.recover_locked();
    if (GetParam().committed) {
        EXPECT_EQ(snapshot(root()), new_files);
        EXPECT_EQ(installer.load_installed().text, new_release().release.text);
        EXPECT_FALSE(fs::exists(state("transaction")));
    } else {
        expect_old_release();
    }

    // Whatever was left in the staging folder serves the next install.
    FakeTransport transport(new_files);
    install_new(transport);
    expect_new_release();
    EXPECT_EQ(folders(root()), (std::vector<std::string>{"data", "data/new"}));
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledUpdate,
                         testing::Values(KillCase{"active", false}, KillCase{"backup-0", false},
                                         KillCase{"placed-0", false}, KillCase{"placed-1", false},
                                         KillCase{"backup-2", false}, KillCase{"placed-2", false},
                                         KillCase{"backup-3", false}, KillCase{"backup-4", false},
                                         KillCase{"verified", false}, KillCase{"committed", true}),
                         kill_case_name);

// Killed with three downloads in flight, each half-way: nothing installed has moved, and
// the next run resumes the three halves and ends with exactly the release.
TEST_F(Crash, KilledWithSeveralDownloadsInFlight) {
    ASSERT_EQ(install_in_runner(new_release(), new_files, "in-flight"), killed);
    EXPECT_FALSE(fs::exists(state("transaction/active")));
    installer.recover_locked();
    expect_old_release();
    const fs::path stage = state(staging_name(new_release().release));
    for (const char* path : {"data/a.txt", "data/new/c.txt", "metin2client.exe"}) {
        EXPECT_EQ(read_bytes(stage / path), new_files.at(path).substr(0, new_files.at(path).size() / 2)) << path;
    }

    FakeTransport transport(new_files);
    transport.parallel = 3;
    Progress last;
    install_new(transport, [] { return false; }, [&](const Progress& p) { last = p; });
    expect_new_release();
    EXPECT_EQ(last.transferred, 4u + 5u + 9u);  // the second halves only
}

// A kill in the cleanup after the commit, once "active" has gone, leaves the journal with the
// previous release's backups (and the folders the deletions emptied); so does one in the
// recovery's own cleanup. The next recovery, as a start-up runs it, clears both.
TEST_F(Crash, CleanupCutShortAfterTheCommitIsClearedByTheNextRecovery) {
    ASSERT_EQ(install_in_runner(new_release(), new_files, "cleanup"), killed);
    ASSERT_FALSE(fs::exists(state("transaction/active")));
    ASSERT_TRUE(fs::exists(state("transaction/backup/0")));
    installer.recover_locked();
    expect_new_release();
    EXPECT_EQ(folders(root()), (std::vector<std::string>{"data", "data/new"}));
}

TEST_F(Crash, RecoveryCutShortInItsCleanupIsFinishedByTheNext) {
    ASSERT_EQ(install_in_runner(new_release(), new_files, "committed"), killed);
    ASSERT_EQ(recover_in_runner("settled"), killed);
    ASSERT_TRUE(fs::exists(state("transaction")));
    installer.recover_locked();
    expect_new_release();
}

// A roll-back that dies itself is finished by the next one.
std::string roll_back_step_name(const testing::TestParamInfo<std::string>& case_info) {
    return case_info.param.substr(case_info.param.find('-') + 1);
}

class KilledRollBack : public Crash, public testing::WithParamInterface<std::string> {};

TEST_P(KilledRollBack, NextRecoveryFinishesIt) {
    ASSERT_EQ(install_in_runner(new_release(), new_files, "backup-4"), killed);
    ASSERT_EQ(recover_in_runner(GetParam()), killed);
    ASSERT_TRUE(fs::exists(state("transaction/active")));
    installer.recover_locked();
    expect_old_release();
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledRollBack, testing::Values("restored-4", "restored-2", "restored-0"),
                         roll_back_step_name);

// A repair names its release in installed.rpm from the start: the files decide.
TEST_F(Crash, KilledRepairIsRolledBackUntilTheInstallationMatches) {
    Files damaged = old_files;
    damaged["data/a.txt"] = "changed by the user";
    damaged.erase("readme.txt");
    write_bytes(root() / "data/a.txt", damaged["data/a.txt"]);
    fs::remove(root() / "readme.txt");

    ASSERT_EQ(install_in_runner(old_release(), old_files, "placed-0"), killed);
    installer.recover_locked();
    EXPECT_EQ(snapshot(root()), damaged);
    EXPECT_FALSE(fs::exists(state("transaction")));

    ASSERT_EQ(install_in_runner(old_release(), old_files, "verified"), killed);
    installer.recover_locked();
    expect_old_release();
}

// A file of the installed release moved out of the way of a folder comes back, whatever the
// step the update or its roll-back died at.
class KilledFolderUpdate : public InRunner<SkippedRelease>, public testing::WithParamInterface<KillCase> {};

TEST_P(KilledFolderUpdate, RecoveryLeavesExactlyOneRelease) {
    ASSERT_EQ(install_in_runner(folder_release(), folder_release_files, GetParam().step), killed);
    ASSERT_TRUE(fs::exists(state("transaction/active")));

    installer.recover_locked();
    if (GetParam().committed) {
        expect_folder_release();
        return;
    }
    expect_file_release();
    FakeTransport transport(folder_release_files);
    install(folder_release(), transport);
    expect_folder_release();
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledFolderUpdate,
                         testing::Values(KillCase{"backup-0", false}, KillCase{"placed-1", false},
                                         KillCase{"placed-2", false}, KillCase{"backup-3", false},
                                         KillCase{"verified", false}, KillCase{"committed", true}),
                         kill_case_name);

class KilledFolderRollBack : public InRunner<SkippedRelease>, public testing::WithParamInterface<std::string> {};

TEST_P(KilledFolderRollBack, NextRecoveryFinishesIt) {
    ASSERT_EQ(install_in_runner(folder_release(), folder_release_files, "verified"), killed);
    ASSERT_EQ(recover_in_runner(GetParam()), killed);
    installer.recover_locked();
    expect_file_release();
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledFolderRollBack, testing::Values("restored-2", "restored-1"), roll_back_step_name);

// A rebuild from the installed copy killed anywhere: before the swap nothing installed has
// moved, after it the recovery settles the swap; the next run completes with a rebuild.
class KilledDelta : public InRunner<PackReleases>, public testing::WithParamInterface<KillCase> {};

TEST_P(KilledDelta, LeavesOneReleaseAndTheNextRunCompletes) {
    ASSERT_EQ(install_in_runner(new_release(), new_pack_files, GetParam().step), killed);
    if (GetParam().step.rfind("range-", 0) == 0) {
        // A half-built file stays in its work file, never where the staged pack goes.
        const fs::path stage = state(staging_name(new_release().release));
        EXPECT_TRUE(fs::exists(stage / ".delta-0"));  // the work file of plan entry 0
        EXPECT_FALSE(fs::exists(stage / "data/pack.bin"));
    }
    installer.recover_locked();
    if (GetParam().committed) {
        expect_new_release();
        return;
    }
    expect_old_release();

    FakeTransport transport(new_pack_files);
    transport.serve_block_maps();
    install(new_release(), transport);
    expect_new_release();
    // Rebuilt again, or taken as the earlier run staged it: never downloaded whole.
    EXPECT_EQ(transport.requested, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledDelta,
                         testing::Values(KillCase{"map", false}, KillCase{"range-0", false}, KillCase{"range-1", false},
                                         KillCase{"active", false}, KillCase{"placed-0", false},
                                         KillCase{"verified", false}, KillCase{"committed", true}),
                         kill_case_name);

}  // namespace
}  // namespace valmorine::test
