#include <gtest/gtest.h>

#include <filesystem>

#include "core/error.h"
#include "transaction_fixture.h"

namespace valmorine::test {
namespace {
namespace fs = std::filesystem;

using Recovery = TwoReleases;

// Without "active" no file of the installation depends on the journal: it only goes.
TEST_F(Recovery, WithoutActiveStateOnlyTheJournalGoes) {
    write_tree(state("transaction"), {{"intent", "readme.txt\t1\n"}, {"backup/0", "stale"}});
    installer.recover_locked();
    EXPECT_EQ(snapshot(root()), old_files);
    EXPECT_FALSE(fs::exists(state("transaction")));
}

// A journal that cannot be trusted stops the recovery with everything left as it is, so a
// later recovery starts again from the same files.
struct JournalCase {
    const char* name;
    Files transaction_files;  // under ".valmorine/transaction"; "active" added when absent
    const char* message;
};

class UntrustedJournal : public TwoReleases, public testing::WithParamInterface<JournalCase> {};

TEST_P(UntrustedJournal, StopsTheRecoveryAndTouchesNothing) {
    Files journal = GetParam().transaction_files;
    // The signed state of the release being installed, unless the case brings its own.
    journal.try_emplace("active", signed_state_bytes(new_release().release, new_release().signature));
    write_tree(state("transaction"), journal);
    write_tree(root(), {{"data/a.txt", "alpha v2"}});  // as if the first target was swapped
    const Files before = snapshot(root());

    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(error_message([&] { installer.recover_locked(); }), GetParam().message);
        EXPECT_EQ(snapshot(root()), before);
        EXPECT_EQ(snapshot(state("transaction")), journal);
    }
    FakeTransport transport(new_files);
    EXPECT_EQ(error_message([&] { install_new(transport); }), GetParam().message);
    EXPECT_TRUE(transport.requested.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UntrustedJournal,
    testing::Values(JournalCase{"path_outside_the_release",
                                {{"intent", "data/a.txt\t1\nvalmorine.ini\t1\n"}, {"backup/0", "alpha v1"}},
                                "Journal de recuperation invalide"},
                    JournalCase{"cut_intent",
                                {{"intent", "data/a.txt\t1\ndata/new"}, {"backup/0", "alpha v1"}},
                                "Journal incomplet"},
                    JournalCase{"missing_intent", {{"backup/0", "alpha v1"}}, "Fichier absent ou trop grand"},
                    JournalCase{"unsigned_active",
                                {{"intent", "data/a.txt\t1\n"}, {"backup/0", "alpha v1"}, {"active", "x"}},
                                "Etat signe invalide"}),
    [](const testing::TestParamInfo<JournalCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace valmorine::test
