/*
 * Checks bounded reading, durable writing and durable replacement against real files in a
 * temporary folder. Each test prepares files with the plain helpers, calls one function, then
 * reads the disk back with the same helpers, so the function under test does not vouch for itself.
 * Failures are compared by their exact French message. Tests that need a locked file hold it open
 * through HeldFile, and release it before checking that the contents survived.
 */
#include "files/durable_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "files/files_test_support.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;
using test::error_message;
using test::HeldFile;
using test::read_bytes;
using test::write_bytes;

// The limit is inclusive: a file of 196731 bytes passes with exactly that limit, and an empty file
// passes with 0. The extra 123 bytes make the last block a partial one.
TEST(ReadBounded, ReturnsFilesUpToTheLimitAcrossBlocks) {
    test::TempDir temp;
    const std::string big = test::patterned_bytes(3 * 65536 + 123);
    write_bytes(temp / "big.bin", big);
    write_bytes(temp / "empty.bin", "");
    EXPECT_EQ(read_bounded(temp / "big.bin", static_cast<std::uint32_t>(big.size())), big);
    EXPECT_EQ(read_bounded(temp / "empty.bin", 0), "");
}

struct AbsentOrTooLarge {
    const char* name;
    std::uint32_t limit;
};
// GoogleTest finds this by argument lookup and prints the case readably when it fails.
void PrintTo(const AbsentOrTooLarge& refused, std::ostream* out) { *out << refused.name << " limit " << refused.limit; }

class ReadBoundedRefuses : public testing::TestWithParam<AbsentOrTooLarge> {};

// Callers get one message for all these causes and cannot tell from it whether the path was
// absent, a folder or too large.
TEST_P(ReadBoundedRefuses, AbsentOrTooLarge) {
    test::TempDir temp;
    write_bytes(temp / "five.txt", "12345");
    fs::create_directory(temp / "folder");
    EXPECT_EQ(error_message([&] { read_bounded(temp / GetParam().name, GetParam().limit); }),
              "Fichier absent ou trop grand");
}

// Five bytes against a limit of 4 is the smallest excess. The other cases have a limit of 100, so
// size cannot be what refuses them.
INSTANTIATE_TEST_SUITE_P(Cases, ReadBoundedRefuses,
                         testing::Values(AbsentOrTooLarge{"five.txt", 4}, AbsentOrTooLarge{"folder", 100},
                                         AbsentOrTooLarge{"missing.txt", 100},
                                         AbsentOrTooLarge{"missing-folder/file.txt", 100}));

TEST(ReadBounded, SharesWithOtherProcessesButNotWithAnExclusiveOwner) {
    test::TempDir temp;
    write_bytes(temp / "state.txt", "state");
    {
        // The inner scope ends this hold before the exclusive one is taken; the two could not
        // exist together.
        HeldFile held(temp / "state.txt", HeldFile::Sharing::no_delete);
        EXPECT_EQ(read_bounded(temp / "state.txt", 5), "state");
    }
    HeldFile held(temp / "state.txt", HeldFile::Sharing::exclusive);
    EXPECT_EQ(error_message([&] { read_bounded(temp / "state.txt", 5); }), "Lecture impossible");
}

// The short second write shows that old content is cut off: if the file were only overwritten from
// the start, the tail of the 2097169 bytes would remain.
TEST(WriteDurable, CreatesTheFolderChainAndWritesEveryByte) {
    test::TempDir temp;
    const fs::path target = temp / "a" / "b" / "c" / "file.bin";
    const std::string big = test::patterned_bytes(2 * 1048576 + 17);  // more than one write chunk
    write_durable(target, big);
    EXPECT_EQ(read_bytes(target), big);
    write_durable(target, "short");
    EXPECT_EQ(read_bytes(target), "short");
}

// With no bytes to write, the old content must still go and a new file, with its folder, must
// still appear.
TEST(WriteDurable, WritesEmptyFiles) {
    test::TempDir temp;
    write_bytes(temp / "was-full.txt", "old content");
    write_durable(temp / "was-full.txt", "");
    write_durable(temp / "new" / "empty.txt", "");
    EXPECT_EQ(fs::file_size(temp / "was-full.txt"), 0u);
    ASSERT_TRUE(fs::is_regular_file(temp / "new" / "empty.txt"));
    EXPECT_EQ(fs::file_size(temp / "new" / "empty.txt"), 0u);
}

// Refusal must come before the target is changed. A write that truncated first and failed later
// would lose "kept".
TEST(WriteDurable, RefusesAFileAnotherProcessHasOpen) {
    test::TempDir temp;
    write_bytes(temp / "locked.txt", "kept");
    HeldFile held(temp / "locked.txt", HeldFile::Sharing::no_delete);
    EXPECT_EQ(error_message([&] { write_durable(temp / "locked.txt", "lost"); }),
              "Ecriture impossible ou fichier verrouille");
    // Released first, so that the check reads the file without depending on the sharing mode of
    // the hold.
    held.release();
    EXPECT_EQ(read_bytes(temp / "locked.txt"), "kept");
}

// A state file that is a second name of a file outside (a hard link) is replaced by a new
// file of its own; the outside file keeps its bytes.
TEST(WriteDurable, NeverWritesThroughAHardLink) {
    test::TempDir temp;
    const fs::path outside = temp / "outside" / "precious.txt";
    const fs::path state = temp / "install" / "result.json";
    write_bytes(outside, "the user's own file");
    fs::create_directories(state.parent_path());
    test::make_hard_link(outside, state);
    // Without two names for one file, the checks below would pass without proving anything.
    ASSERT_EQ(test::link_count(outside), 2u);

    write_durable(state, "{\"complete\":true}");
    EXPECT_EQ(read_bytes(state), "{\"complete\":true}");
    EXPECT_EQ(read_bytes(outside), "the user's own file");
    // A count of 1 on both sides shows the names now belong to separate files; equal contents
    // alone could not show that.
    EXPECT_EQ(test::link_count(outside), 1u);
    EXPECT_EQ(test::link_count(state), 1u);
}

// Covers a target that exists and one whose folders do not. The source name must be gone
// afterwards, so this is a move and not a copy.
TEST(ReplaceDurable, MovesTheSourceOverTheTarget) {
    test::TempDir temp;
    write_bytes(temp / "installed.next", "new");
    write_bytes(temp / "installed.rpm", "old");
    replace_durable(temp / "installed.next", temp / "installed.rpm");
    EXPECT_EQ(read_bytes(temp / "installed.rpm"), "new");
    EXPECT_FALSE(fs::exists(temp / "installed.next"));

    write_bytes(temp / "pending.next", "first");
    // Neither "self" nor "deeper" exists yet; the call has to create both.
    replace_durable(temp / "pending.next", temp / "self" / "deeper" / "pending");
    EXPECT_EQ(read_bytes(temp / "self" / "deeper" / "pending"), "first");
}

// A running game keeps its executable open without delete sharing.
TEST(ReplaceDurable, FailsOverATargetAnotherProcessHoldsAndKeepsBothFiles) {
    test::TempDir temp;
    write_bytes(temp / "game.next", "new");
    write_bytes(temp / "game.bin", "running");
    HeldFile held(temp / "game.bin", HeldFile::Sharing::no_delete);
    // The source must survive as well, so that the caller can try again once the target is free.
    EXPECT_EQ(error_message([&] { replace_durable(temp / "game.next", temp / "game.bin"); }),
              "Remplacement impossible (fichier verrouille ?)");
    held.release();
    EXPECT_EQ(read_bytes(temp / "game.next"), "new");
    EXPECT_EQ(read_bytes(temp / "game.bin"), "running");
}

// An absent source gives the same message as a locked target, so the text alone does not tell
// which file caused the failure.
TEST(ReplaceDurable, FailsWithoutASourceAndKeepsTheTarget) {
    test::TempDir temp;
    write_bytes(temp / "target", "kept");
    EXPECT_EQ(error_message([&] { replace_durable(temp / "missing", temp / "target"); }),
              "Remplacement impossible (fichier verrouille ?)");
    EXPECT_EQ(read_bytes(temp / "target"), "kept");
}

}  // namespace
}  // namespace valmorine
