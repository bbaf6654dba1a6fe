/*
 * Checks the file system helpers on real files in a temporary folder: kind and existence, change
 * stamps, creating and removing folders, sizes and free space. Two styles of failure are kept
 * apart. Errors of the system surface as filesystem errors whose text names the operation, and the
 * tests look for that name; refusals decided by the program carry an exact French message. The
 * free space rule is also tested as plain arithmetic, so that its limits do not depend on the
 * disk.
 */
#include "files/file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "files/files_test_support.h"
#include "files/safe_paths.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;
using test::error_message;
using test::file_system_error_text;
using test::write_bytes;
using testing::HasSubstr;

struct KindCase {
    const char* name;
    FileType type;
};
void PrintTo(const KindCase& kind, std::ostream* out) { *out << kind.name; }

class PathKinds : public testing::TestWithParam<KindCase> {};

// The two functions must agree: a path exists exactly when its status is not missing.
TEST_P(PathKinds, StatusAndExistence) {
    test::TempDir temp;
    write_bytes(temp / "file.txt", "x");
    fs::create_directories(temp / "folder" / "inner");
    const fs::path path = temp / GetParam().name;
    EXPECT_EQ(file_status(path), GetParam().type);
    EXPECT_EQ(path_exists(path), GetParam().type != FileType::missing);
}

// The last case lacks its parent folders too. That still counts as missing and must not throw.
INSTANTIATE_TEST_SUITE_P(Kinds, PathKinds,
                         testing::Values(KindCase{"file.txt", FileType::regular}, KindCase{"folder", FileType::folder},
                                         KindCase{"folder/inner", FileType::folder},
                                         KindCase{"missing", FileType::missing},
                                         KindCase{"missing/deeper/file.txt", FileType::missing}));

// The stamp a write changes: the size at once; nothing for a path without a file.
TEST(FileStamp, FollowsWritesAndIsNothingForAMissingFile) {
    test::TempDir temp;
    EXPECT_EQ(file_stamp(temp / "missing.bin"), std::nullopt);
    write_bytes(temp / "file.bin", "abc");
    const std::optional<FileStamp> first = file_stamp(temp / "file.bin");
    // Stops the test here if there is no stamp, since the next line dereferences it.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 3u);
    EXPECT_EQ(file_stamp(temp / "file.bin"), first);  // reading it again changes nothing
    // Going from 3 to 4 bytes changes the size, so the stamps differ even if both writes fall
    // within one tick of the file clock.
    write_bytes(temp / "file.bin", "abcd");
    EXPECT_NE(file_stamp(temp / "file.bin"), first);
}

// The repeated call must succeed quietly, so callers need not check first. A plain file in the
// middle of the chain is an error, because no folder can be made below it.
TEST(MakeDirectories, CreatesTheChainAndAcceptsAnExistingFolder) {
    test::TempDir temp;
    make_directories(temp / "a" / "b" / "c");
    make_directories(temp / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(temp / "a" / "b" / "c"));
    write_bytes(temp / "file", "x");
    EXPECT_THAT(file_system_error_text([&] { make_directories(temp / "file" / "sub"); }),
                HasSubstr("create_directories"));
}

// The result tells whether something was removed: false for a missing path, true for a file or an
// empty folder. A folder with content throws and keeps its content.
TEST(RemoveFile, RemovesOneFileOrEmptyFolder) {
    test::TempDir temp;
    write_bytes(temp / "file.txt", "x");
    write_bytes(temp / "full" / "file.txt", "x");
    fs::create_directory(temp / "empty");
    EXPECT_FALSE(remove_file(temp / "missing"));
    EXPECT_TRUE(remove_file(temp / "file.txt"));
    EXPECT_TRUE(remove_file(temp / "empty"));
    EXPECT_FALSE(fs::exists(temp / "file.txt"));
    EXPECT_FALSE(fs::exists(temp / "empty"));
    EXPECT_THAT(file_system_error_text([&] { remove_file(temp / "full"); }), HasSubstr("remove"));
    EXPECT_TRUE(fs::exists(temp / "full" / "file.txt"));
}

// Unlike remove_file, this takes folders with content. A missing path is no error, so cleanup can
// run whether or not the tree was ever made.
TEST(RemoveTree, RemovesMissingPathsFilesAndNestedFolders) {
    test::TempDir temp;
    write_bytes(temp / "file.txt", "x");
    write_bytes(temp / "stage" / "a" / "b" / "deep.bin", "x");
    write_bytes(temp / "stage" / "top.bin", "x");
    fs::create_directories(temp / "stage" / "empty");
    EXPECT_NO_THROW(remove_tree(temp / "missing"));
    remove_tree(temp / "file.txt");
    remove_tree(temp / "stage");
    EXPECT_FALSE(fs::exists(temp / "file.txt"));
    EXPECT_FALSE(fs::exists(temp / "stage"));
}

// Game files reach the patcher's trees with their attributes: a read-only one (or a
// read-only folder) goes with the tree. A single file is still removed only when writable.
TEST(RemoveTree, RemovesReadOnlyEntries) {
    test::TempDir temp;
    write_bytes(temp / "transaction" / "backup" / "0", "read-only game file");
    write_bytes(temp / "lone.txt", "x");
    for (const fs::path& path :
         {temp / "transaction" / "backup" / "0", temp / "transaction" / "backup", temp / "lone.txt"}) {
        // Adds the read-only bit to the attributes already there. The file is marked before its
        // folder, and both lie inside the tree removed below.
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | GetFileAttributesW(path.c_str())));
    }
    remove_tree(temp / "transaction");
    EXPECT_FALSE(fs::exists(temp / "transaction"));
    EXPECT_THAT(file_system_error_text([&] { remove_file(temp / "lone.txt"); }), HasSubstr("remove"));
    // The read-only bit blocks deletion, as the check above shows, so it is cleared before the
    // temporary folder goes away.
    SetFileAttributesW((temp / "lone.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The size is exact, and a missing file throws instead of reading as 0.
TEST(FileSize, NamesTheOperationOnFailure) {
    test::TempDir temp;
    write_bytes(temp / "five.bin", "12345");
    EXPECT_EQ(file_size_of(temp / "five.bin"), 5u);
    EXPECT_THAT(file_system_error_text([&] { file_size_of(temp / "missing.bin"); }), HasSubstr("file_size"));
}

// A link inside the tree is removed as a link, never followed. Windows removes the link;
// Wine cannot remove a folder link at all and reports it. Either way nothing outside is touched.
TEST(RemoveTree, NeverFollowsALinkInsideTheTree) {
    test::TempDir temp;
    write_bytes(temp / "outside" / "keep.txt", "keep");
    write_bytes(temp / "stage" / "file.bin", "x");
    // Declared after temp and therefore destroyed before it, so the link is gone when the
    // temporary folder is cleaned up.
    test::FolderLink link(temp / "outside", temp / "stage" / "link");
    // Proves first that the path really runs through a link; with an ordinary folder the test
    // would show nothing.
    ASSERT_EQ(error_message([&] { refuse_reparse_points(temp / "stage" / "link" / "keep.txt"); }),
              "Reparse point interdit");
    try {
        remove_tree(temp / "stage");
        EXPECT_FALSE(fs::exists(temp / "stage"));
    } catch (const fs::filesystem_error& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("remove_all"));
    }
    // Stands after the try block so that it runs on both outcomes.
    EXPECT_EQ(test::read_bytes(temp / "outside" / "keep.txt"), "keep");
}

struct SpaceCase {
    std::uint64_t available;
    std::uint64_t needed;
    bool enough;
};
void PrintTo(const SpaceCase& space, std::ostream* out) { *out << space.needed << " needed of " << space.available; }

class FreeSpace : public testing::TestWithParam<SpaceCase> {};

// The rule is that at least 16777216 bytes must remain after the need is met, even when the need
// is 0.
TEST_P(FreeSpace, NeedsTheMarginOnTop) {
    EXPECT_EQ(enough_free_space(GetParam().available, GetParam().needed), GetParam().enough);
}

constexpr std::uint64_t mib16 = 16777216;
// UINT64_MAX minus 16777216: the largest need to which the margin can be added without overflow.
constexpr std::uint64_t largest_need = 18446744073692774399u;

// Each limit is tested on both sides: 16777315 available with 100 needed leaves 16777215, one byte
// short. The last two cases guard against wrapping: UINT64_MAX plus the margin would wrap to
// 16777215 and look like a small need.
INSTANTIATE_TEST_SUITE_P(Boundaries, FreeSpace,
                         testing::Values(SpaceCase{mib16, 0, true}, SpaceCase{mib16 - 1, 0, false},
                                         SpaceCase{mib16 + 100, 100, true}, SpaceCase{mib16 + 99, 100, false},
                                         SpaceCase{UINT64_MAX, largest_need, true},
                                         SpaceCase{UINT64_MAX, largest_need + 1, false},
                                         SpaceCase{UINT64_MAX, UINT64_MAX, false}));

// The need of 0 still requires the margin, so the volume holding the temporary folder must have 16
// MiB free.
TEST(RequireFreeSpace, AsksTheVolumeOfTheFolder) {
    test::TempDir temp;
    EXPECT_NO_THROW(require_free_space(temp.path(), 0));
    EXPECT_EQ(error_message([&] { require_free_space(temp.path(), largest_need); }), "Espace disque insuffisant");
    EXPECT_EQ(error_message([&] { require_free_space(temp.path(), largest_need + 1); }), "Espace disque insuffisant");
    // On the same missing folder, a need too large for the margin is refused as lack of space,
    // while a need of 0 gets as far as the volume query and fails there. The overflow is thus
    // decided before the disk is asked.
    EXPECT_EQ(error_message([&] { require_free_space(temp / "missing" / "folder", largest_need + 1); }),
              "Espace disque insuffisant");
    EXPECT_THAT(file_system_error_text([&] { require_free_space(temp / "missing" / "folder", 0); }),
                HasSubstr("space"));
}

}  // namespace
}  // namespace valmorine
