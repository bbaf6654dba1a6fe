/*
 * Pins down how append_log treats an installation's log: each test takes a fresh temporary folder,
 * prepares or occupies the log file, appends, then compares the raw bytes. Since the bytes are
 * compared exactly, the single line feed after each message and the absence of any carriage return
 * are part of what is tested. The cases cover a missing folder, a hard link, the size limit and
 * other open handles.
 */
#include "state/patcher_log.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

fs::path log_of(const fs::path& installation) { return installation / L".valmorine" / L"patcher.log"; }

TEST(PatcherLog, FirstAppendCreatesTheFolderWithoutHidingIt) {
    test::TempDir dir;
    append_log(dir.path(), "Chemin invalide");
    append_log(dir.path(), "");
    append_log(dir.path(), "Session terminee avec le code 3");
    // The empty message still writes its line feed, which is why two stand in a row after the
    // first text.
    EXPECT_EQ(test::read_bytes(log_of(dir.path())), "Chemin invalide\n\nSession terminee avec le code 3\n");
    // A failed GetFileAttributesW returns a value with every bit set, so a missing folder fails
    // this check too.
    EXPECT_EQ(GetFileAttributesW((dir / L".valmorine").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// A log that is a second name of a file outside (a hard link) is started anew: nothing is
// appended to the outside file.
TEST(PatcherLog, NeverAppendsThroughAHardLink) {
    test::TempDir dir;
    const fs::path outside = dir / L"outside.txt";
    test::write_bytes(outside, "the user's own file\n");
    fs::create_directories(log_of(dir.path()).parent_path());
    test::make_hard_link(outside, log_of(dir.path()));

    append_log(dir.path(), "Chemin invalide");
    EXPECT_EQ(test::read_bytes(outside), "the user's own file\n");
    EXPECT_EQ(test::read_bytes(log_of(dir.path())), "Chemin invalide\n");
    append_log(dir.path(), "suite");
    EXPECT_EQ(test::read_bytes(log_of(dir.path())), "Chemin invalide\nsuite\n");
}

TEST(PatcherLog, KeepsOneMebibyteAndStartsOverAboveIt) {
    struct Case {
        std::size_t existing;
        bool kept;
    };
    // The limit is tested on both sides: 1024 * 1024 = 1048576 bytes are still kept, one byte more
    // is dropped. It is the size before the append that counts, because the kept log ends at
    // 1048582 bytes.
    for (const Case& c : {Case{1048576, true}, Case{1048577, false}}) {
        test::TempDir dir;
        test::write_bytes(log_of(dir.path()), std::string(c.existing, 'x'));
        append_log(dir.path(), "suite");
        const std::string content = test::read_bytes(log_of(dir.path()));
        if (c.kept) {
            EXPECT_EQ(content.size(), c.existing + 6);
            EXPECT_EQ(content.substr(c.existing), "suite\n");
        } else {
            EXPECT_EQ(content, "suite\n");
        }
    }
}

TEST(PatcherLog, UnwritableLogIsSilentlyLeftAlone) {
    test::TempDir dir;
    const fs::path log = log_of(dir.path());
    test::write_bytes(log, "avant\n");
    // Another program holds the log without letting anyone write: the line is lost quietly.
    HANDLE holder = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The holder shares reading only, so an open for writing meets a sharing violation; that must
    // not reach the caller as an exception.
    EXPECT_NO_THROW(append_log(dir.path(), "perdu"));
    CloseHandle(holder);
    EXPECT_EQ(test::read_bytes(log), "avant\n");
}

TEST(PatcherLog, OtherReadersAndWritersMayKeepTheLogOpen) {
    test::TempDir dir;
    const fs::path log = log_of(dir.path());
    test::write_bytes(log, "");
    // This handle has write access itself, so the append can only open the log if it shares
    // writing as well as reading.
    HANDLE reader = CreateFileW(log.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    append_log(dir.path(), "partage");
    CloseHandle(reader);
    EXPECT_EQ(test::read_bytes(log), "partage\n");
}

}  // namespace
}  // namespace valmorine
