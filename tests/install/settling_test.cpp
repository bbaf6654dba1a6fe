// What happens after the swap: the commit settles without a second comparison, and neither
// the cleanup after it nor a roll-back can be stopped by read-only files or folders that
// another program holds.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <optional>

#include "core/handles.h"
#include "transaction_fixture.h"
#include "trust/sha256.h"

namespace valmorine::test {
namespace {
namespace fs = std::filesystem;

bool read_only(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

void set_read_only(const fs::path& path, bool on) {
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), on ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
}

// A folder opened without delete sharing, as a program whose current folder it is holds it.
UniqueFile hold_folder(const fs::path& folder) {
    return UniqueFile(CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

class Settling : public TwoReleases {
protected:
    static void SetUpTestSuite() {
        TwoReleases::SetUpTestSuite();
        third_ = new SignedRelease(make_release(3, new_files));
    }
    static void TearDownTestSuite() {
        delete third_;
        TwoReleases::TearDownTestSuite();
    }
    // The same files as the next release, published again.
    static const SignedRelease& third_release() { return *third_; }

    fs::path stage() const { return state("stage/" + sha256_hex(new_release().release.text)); }
    std::string patcher_log() const { return fs::exists(state("patcher.log")) ? read_bytes(state("patcher.log")) : ""; }
    void TearDown() override {
        // The temporary folder goes with its files only once none is read-only.
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            if (read_only(entry.path())) SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }

private:
    static inline SignedRelease* third_ = nullptr;
};

// A read-only game file travels into the backup with its attribute; the transaction is
// settled all the same, and the next update runs.
struct ReadOnlyCase {
    const char* name;
    const char* path;
    const char* cancel_at;  // a step of the swap to cancel at, or "" for a full update
};

class ReadOnlyTarget : public Settling, public testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyTarget, NeverBlocksTheTransaction) {
    const ReadOnlyCase& c = GetParam();
    set_read_only(root() / c.path, true);
    bool cancel = false;
    InstallerTestPeer::on_step(installer, [&](const std::string& step) { cancel = cancel || step == c.cancel_at; });
    FakeTransport transport(new_files);
    std::vector<Progress> reports;
    const std::string outcome = error_message([&] {
        install_new(
            transport, [&] { return cancel; }, [&](const Progress& p) { reports.push_back(p); });
    });

    if (*c.cancel_at != '\0') {
        // The roll-back brings the file back as it was, attribute included.
        EXPECT_EQ(outcome, "Annule pendant installation");
        expect_old_release();
        EXPECT_TRUE(read_only(root() / c.path));
        cancel = false;
        InstallerTestPeer::on_step(installer, [](const std::string&) {});
        install_new(transport);
    } else {
        EXPECT_EQ(outcome, no_error);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().text, "Client verifie");
    }
    expect_new_release();
    EXPECT_FALSE(fs::exists(stage()));
    EXPECT_EQ(patcher_log(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyTarget,
                         testing::Values(ReadOnlyCase{"replaced", "data/a.txt", ""},
                                         ReadOnlyCase{"deleted", "readme.txt", ""},
                                         ReadOnlyCase{"rolled_back", "data/a.txt", "placed-2"},
                                         ReadOnlyCase{"rolled_back_deletion", "readme.txt", "backup-4"}),
                         [](const testing::TestParamInfo<ReadOnlyCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

TEST_F(Settling, StaleTransactionFolderWithReadOnlyBackupIsClearedByTheNextUpdate) {
    write_tree(state("transaction"), {{"backup/0", "left by a crash"}});
    set_read_only(state("transaction/backup/0"), true);
    FakeTransport transport(new_files);
    install_new(transport);
    expect_new_release();
}

// An antivirus (or the user) touches a file between the final check and the end: the
// update committed, so the new release stays and is reported as installed.
TEST_F(Settling, FileChangedAfterTheCommitDoesNotUndoIt) {
    InstallerTestPeer::on_step(installer, [&](const std::string& step) {
        if (step == "committed") write_bytes(root() / "data/b.txt", "quarantined");
    });
    FakeTransport transport(new_files);
    install_new(transport);
    Files expected = new_files;
    expected["data/b.txt"] = "quarantined";
    EXPECT_EQ(snapshot(root()), expected);
    EXPECT_EQ(installer.load_installed().text, new_release().release.text);
    EXPECT_FALSE(fs::exists(state("transaction")));
}

// Cleanup that fails after the commit is logged; the update succeeded, and what is left
// goes with the next update.
TEST_F(Settling, FailedCleanupAfterTheCommitIsLoggedNotThrown) {
    std::optional<UniqueFile> held;
    InstallerTestPeer::on_step(installer, [&](const std::string& step) {
        if (step != "committed") return;
        fs::create_directories(stage() / "scanned");
        held.emplace(hold_folder(stage() / "scanned"));
    });
    FakeTransport transport(new_files);
    std::vector<Progress> reports;
    install_new(transport, never, [&](const Progress& p) { reports.push_back(p); });
    ASSERT_TRUE(held && *held);
    expect_new_release();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().text, "Client verifie");
    EXPECT_TRUE(fs::exists(stage()));
    EXPECT_NE(patcher_log().find("remove_all"), std::string::npos) << patcher_log();

    // The next release's update takes the leftover away.
    held.reset();
    InstallerTestPeer::on_step(installer, [](const std::string&) {});
    installer.install(third_release().release, third_release().signature, transport, never, ignore);
    EXPECT_FALSE(fs::exists(stage())) << patcher_log();
}

// A folder the placement created and another program holds: the roll-back leaves it, and
// the transaction is settled all the same.
TEST_F(Settling, RollBackLeavesAHeldEmptiedFolderAndSettles) {
    std::optional<UniqueFile> held;
    InstallerTestPeer::on_step(installer, [&](const std::string& step) {
        if (step == "placed-1") held.emplace(hold_folder(root() / "data/new"));
    });
    FakeTransport transport(new_files);
    EXPECT_EQ(error_message([&] { install_new(transport, [&] { return held.has_value(); }); }),
              "Annule pendant installation");
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(snapshot(root()), old_files);
    EXPECT_EQ(installer.load_installed().text, old_release().release.text);
    EXPECT_FALSE(fs::exists(state("transaction")));
    EXPECT_TRUE(fs::is_directory(root() / "data/new"));
    EXPECT_NE(patcher_log().find("data"), std::string::npos) << patcher_log();
}

}  // namespace
}  // namespace valmorine::test
