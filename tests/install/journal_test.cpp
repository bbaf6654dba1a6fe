/*
 * Pins down the recovery journal's text format and the decisions taken from it: how an intent is
 * written and read back against its release, what undoing a target does, and when an existing file
 * may be deleted or counts as the installed release's own. Most intent tests share one small
 * release with a top-level file, a nested file and a DELETE entry, so each accepted or refused
 * path can be traced to one of its lines. Nothing here touches the disk; digests and flags are
 * passed in directly.
 */
#include "install/journal.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/test_support.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {

const std::string a_digest = sha256_hex("a");
const std::string b_digest = sha256_hex("b");

// Parsed straight from text, with no signature involved. The nested one.map makes Data and
// Data/Maps folders of the release, which the folder cases rely on; old.txt is known only through
// its DELETE line.
Release journal_release() {
    return parse_manifest(
        "VALMORINE\t1\nRELEASE\t3\trel-3\tSaison_3\t6\n"
        "FILE\tmetin2client.exe\t1\t" +
        a_digest +
        "\n"
        "FILE\tData/Maps/one.map\t1\t" +
        a_digest +
        "\n"
        "DELETE\told.txt\t" +
        b_digest + "\n");
}

// The flag is written as 1 for true and 0 for false, and the order of the targets survives the
// round trip. A path from a DELETE line is as acceptable as one from a FILE line.
TEST(Intent, FormatsOneLinePerTargetAndReadsItBack) {
    const std::vector<Target> targets = {{"Data/Maps/one.map", false}, {"metin2client.exe", true}, {"old.txt", true}};
    const std::string bytes = format_intent(targets);
    EXPECT_EQ(bytes, "Data/Maps/one.map\t0\nmetin2client.exe\t1\nold.txt\t1\n");
    EXPECT_EQ(parse_intent(bytes, journal_release()), targets);
}

// Data/Maps has no line of its own in the release; it is accepted because it is a parent of
// Data/Maps/one.map, and only with the flag at 1. The refused cases below hold the same folder
// paths with 0.
TEST(Intent, FolderOfTheReleaseIsAFileMovedOutOfItsWay) {
    const std::vector<Target> targets = {{"Data/Maps", true}, {"Data/Maps/one.map", false}};
    EXPECT_EQ(parse_intent(format_intent(targets), journal_release()), targets);
    // An older release may have spelt that file otherwise: to Windows it is the same name.
    const std::vector<Target> other_case = {{"data/MAPS", true}, {"Data/Maps/one.map", false}};
    // The path comes back spelt as the journal had it, not as the release spells it.
    EXPECT_EQ(parse_intent(format_intent(other_case), journal_release()), other_case);
}

// An empty journal is complete, not cut: the rule about a final line feed applies only once there
// are bytes.
TEST(Intent, EmptyIntentIsAnEmptyList) {
    EXPECT_EQ(format_intent({}), "");
    EXPECT_TRUE(parse_intent("", journal_release()).empty());
}

struct IntentCase {
    const char* name;
    std::string bytes;
    std::string message;
};

class RefusedIntent : public testing::TestWithParam<IntentCase> {};

// Compares the whole message, so a cut journal stays distinct from a malformed one.
TEST_P(RefusedIntent, NamesWhatIsWrong) {
    EXPECT_EQ(test::error_message([] { parse_intent(GetParam().bytes, journal_release()); }), GetParam().message);
}

const std::string invalid = "Journal de recuperation invalide";

// A missing final line feed is reported before anything else: "old.tx" also lacks its flag, yet
// the message is the one for an incomplete journal. The letter case cases mark the limit of the
// folder rule: a file's path must match byte for byte, and ignoring case helps a folder only when
// its flag is 1. A repeated path is refused even if its flags differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedIntent,
    testing::Values(IntentCase{"last_line_without_line_feed", "old.txt\t1\nmetin2client.exe\t1", "Journal incomplet"},
                    IntentCase{"only_a_cut_line", "old.tx", "Journal incomplet"},
                    IntentCase{"empty_line", "old.txt\t1\n\n", invalid}, IntentCase{"one_field", "old.txt\n", invalid},
                    IntentCase{"three_fields", "old.txt\t1\t1\n", invalid},
                    IntentCase{"flag_other_than_0_or_1", "old.txt\t2\n", invalid},
                    IntentCase{"empty_flag", "old.txt\t\n", invalid},
                    IntentCase{"path_not_in_release", "other.txt\t1\n", invalid},
                    IntentCase{"path_in_another_letter_case", "data/maps/one.map\t0\n", invalid},
                    IntentCase{"escaping_path", "../metin2client.exe\t1\n", invalid},
                    IntentCase{"repeated_path", "old.txt\t1\nold.txt\t0\n", invalid},
                    IntentCase{"folder_of_the_release_as_new", "Data\t0\n", invalid},
                    IntentCase{"folder_in_another_letter_case_as_new", "data/maps\t0\n", invalid}),
    [](const testing::TestParamInfo<IntentCase>& case_info) { return std::string(case_info.param.name); });

// The first argument settles it when true: the backup is restored whatever the second says. The
// second counts only without a backup, where false removes what was placed and true leaves the
// target alone.
TEST(UndoAction, FromWhatIsOnDisk) {
    EXPECT_EQ(undo_action(true, true), UndoAction::restore_backup);
    EXPECT_EQ(undo_action(true, false), UndoAction::restore_backup);
    EXPECT_EQ(undo_action(false, false), UndoAction::remove_placed);
    EXPECT_EQ(undo_action(false, true), UndoAction::leave);
}

TEST(DeletionAllowed, OnlyWhatTheReleaseOrTheInstalledReleaseRecorded) {
    const DeleteEntry entry{"old.txt", b_digest};
    // The installed release records a different digest from the DELETE entry, so each of the two
    // grounds for deletion is tested separately.
    Release installed = parse_manifest(
        "VALMORINE\t1\nRELEASE\t2\trel-2\tSaison_2\t6\n"
        "FILE\told.txt\t1\t" +
        a_digest + "\n");
    const std::string c_digest = sha256_hex("c");
    EXPECT_TRUE(deletion_allowed(entry, b_digest, installed));   // what the DELETE entry says
    EXPECT_TRUE(deletion_allowed(entry, a_digest, installed));   // what the installed release says
    EXPECT_FALSE(deletion_allowed(entry, c_digest, installed));  // changed by the user
    EXPECT_FALSE(deletion_allowed(entry, "", installed));        // not a regular file
    // Uses a_digest because b_digest would be allowed by the entry itself, whatever is installed.
    EXPECT_FALSE(deletion_allowed(entry, a_digest, Release{}));  // nothing installed
    // The installed entry must name the path byte for byte.
    const DeleteEntry other_case{"OLD.txt", b_digest};
    // Here too a_digest can match only through the installed release, so the refusal comes from
    // the spelling of the path.
    EXPECT_FALSE(deletion_allowed(other_case, a_digest, installed));
}

// Unlike deletion_allowed, there is no second source: without a matching path and digest in the
// installed release, the answer is no.
TEST(InstalledReleaseHolds, OnlyTheRecordedDigestAtThatExactPath) {
    const Release installed = parse_manifest(
        "VALMORINE\t1\nRELEASE\t2\trel-2\tSaison_2\t6\n"
        "FILE\tdata/x\t1\t" +
        a_digest + "\n");
    EXPECT_TRUE(installed_release_holds("data/x", a_digest, installed));
    EXPECT_FALSE(installed_release_holds("data/x", b_digest, installed));  // changed by the user
    EXPECT_FALSE(installed_release_holds("data/X", a_digest, installed));  // another path
    EXPECT_FALSE(installed_release_holds("data/x", "", installed));        // not a regular file
    EXPECT_FALSE(installed_release_holds("data/x", a_digest, Release{}));  // nothing installed
}

TEST(JournalNames, FixedNamesUnderTheStateFolder) {
    EXPECT_EQ(backup_name(0), "transaction/backup/0");
    EXPECT_EQ(backup_name(12), "transaction/backup/12");
    Release release;
    release.text = "x";
    // The staging folder is named after the digest of the release text, so the same text leads
    // back to the same folder and another text to a different one.
    EXPECT_EQ(staging_name(release), "stage/" + sha256_hex("x"));
    EXPECT_EQ(parent_folder_count("a.txt"), 0u);
    EXPECT_EQ(parent_folder_count("a/b/c.txt"), 2u);
    EXPECT_TRUE(parent_folders("a.txt").empty());
    // Parents come outermost first, without the file itself, and their number matches
    // parent_folder_count.
    EXPECT_EQ(parent_folders("a/b/c.txt"), (std::vector<std::string_view>{"a", "a/b"}));
}

}  // namespace
}  // namespace valmorine
