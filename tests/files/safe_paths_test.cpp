/*
 * Exercises the path checks against a fixture tree that holds real links, and against temporary
 * folders. A table of operations is crossed with a table of linked folders, and each pair must
 * fail with the same reparse-point message and leave nothing behind. The other tests cover what
 * must still pass, the rules for relative names and the making of absolute paths. Messages are
 * compared exactly, because they tell which check refused.
 */
#include "files/safe_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "core/error.h"
#include "core/handles.h"
#include "files/durable_files.h"
#include "files/files_test_support.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;
using test::error_message;
using test::fixture_path;

constexpr const char* reparse_refused = "Reparse point interdit";

// Every operation that checks links, applied to a new name inside a folder.
struct LinkedOperation {
    const char* name;
    std::function<void(const fs::path& folder, const std::string& probe)> run;
};
// GoogleTest finds PrintTo by the argument's type and prints a failing case by this name instead
// of its raw bytes.
void PrintTo(const LinkedOperation& operation, std::ostream* out) { *out << operation.name; }

// Each entry only has to let the Error out; the test compares its message. The probe does not
// exist beforehand, so operations that read must report the link and not a missing file.
const LinkedOperation linked_operations[] = {
    {"read_bounded", [](const fs::path& folder, const std::string& probe) { read_bounded(folder / probe, 100); }},
    {"write_durable", [](const fs::path& folder, const std::string& probe) { write_durable(folder / probe, "x"); }},
    {"write_durable_new_folder",
     [](const fs::path& folder, const std::string& probe) { write_durable(folder / probe / "file.txt", "x"); }},
    {"replace_durable_target",
     [](const fs::path& folder, const std::string& probe) {
         // The source lies in a plain folder of its own, so only the target goes through the link.
         test::TempDir temp;
         test::write_bytes(temp / "source", "new");
         try {
             replace_durable(temp / "source", folder / probe);
         } catch (const Error&) {
             // A refused replacement must not have consumed its source. The rethrow hands the
             // error on to the test, which would otherwise see "(no error)".
             EXPECT_EQ(test::read_bytes(temp / "source"), "new");
             throw;
         }
     }},
    {"replace_durable_source",
     [](const fs::path& folder, const std::string& probe) {
         test::TempDir temp;
         try {
             replace_durable(folder / probe, temp / "target");
         } catch (const Error&) {
             // The mirror case: the target's folder is plain, and the refusal must come before
             // anything appears in it.
             EXPECT_FALSE(fs::exists(temp / "target"));
             throw;
         }
     }},
    {"join_under", [](const fs::path& folder, const std::string& probe) { join_under(folder, probe); }},
    {"join_fixed", [](const fs::path& folder, const std::string& probe) { join_fixed(folder, probe); }},
    {"find_under",
     [](const fs::path& folder, const std::string& probe) {
         // A new memory for each run, so no folder found plain in another case can hide the link.
         PlainFolders folders;
         (void)find_under(folder, probe, folders);
     }},
};

// Folders reached through a link, with the real folder the link leads to.
struct LinkedFolder {
    const char* through_link;
    const char* real_folder;
};
void PrintTo(const LinkedFolder& folder, std::ostream* out) { *out << folder.through_link; }

// The link may be the last name of the folder, as in "reparse/link", or lie further up: "sub" in
// the second entry is reached through a link that itself leads to a link.
const LinkedFolder linked_folders[] = {
    {"reparse/link", "reparse/target"},
    {"reparse/link-to-link/sub", "reparse/target/sub"},
    {"reparse/install-linked-state/.valmorine", "reparse/state-target"},
};

// Eight operations and three folders make 24 cases.
class ThroughLink : public testing::TestWithParam<std::tuple<LinkedOperation, LinkedFolder>> {};

TEST_P(ThroughLink, IsRefusedAndWritesNothing) {
    // Named, not bound: clang 14 cannot capture a structured binding in the lambda below.
    const LinkedOperation& operation = std::get<0>(GetParam());
    const LinkedFolder& folder = std::get<1>(GetParam());
    // The process id keeps a file left by another run from being taken for one this run wrote.
    const std::string probe = "probe-" + std::to_string(GetCurrentProcessId()) + ".txt";
    EXPECT_EQ(error_message([&] { operation.run(fixture_path(folder.through_link), probe); }), reparse_refused);
    // Looked up by its real path, where a write through the link would have landed. For
    // write_durable_new_folder the probe would be a folder, which exists() reports as well.
    EXPECT_FALSE(fs::exists(fixture_path(folder.real_folder) / probe));
}

INSTANTIATE_TEST_SUITE_P(EveryCheckedOperation, ThroughLink,
                         testing::Combine(testing::ValuesIn(linked_operations), testing::ValuesIn(linked_folders)));

TEST(ReparsePoints, OrdinaryFilesInsideLinkedFoldersAreRefused) {
    // The limit of 100 is well above the 18 bytes of the file, so size cannot be the reason for
    // the refusal.
    EXPECT_EQ(error_message([] { read_bounded(fixture_path("reparse/link/file.txt"), 100); }), reparse_refused);
    EXPECT_EQ(error_message([] { read_bounded(fixture_path("reparse/link-to-link/sub/deep.txt"), 100); }),
              reparse_refused);
    EXPECT_EQ(error_message([] { join_under(fixture_path("reparse"), "link/file.txt"); }), reparse_refused);
    // A path that ends at the link is refused too, not only one that passes through it.
    EXPECT_EQ(error_message([] { refuse_reparse_points(fixture_path("reparse/link")); }), reparse_refused);
    EXPECT_EQ(test::read_bytes(fixture_path("reparse/target/file.txt")), "inside the target\n");
    // The same file reached without the link is fine.
    EXPECT_EQ(read_bounded(fixture_path("reparse/target/file.txt"), 100), "inside the target\n");
    EXPECT_EQ(read_bounded(fixture_path("reparse/plain/file.txt"), 100), "plain file\n");
}

TEST(ReparsePoints, MissingTrailingPartsPass) {
    // Names that do not exist yet cannot be links, so a path to be created later passes the check.
    EXPECT_NO_THROW(refuse_reparse_points(fixture_path("reparse/plain/missing/deeper/file.txt")));
    EXPECT_EQ(join_under(fixture_path("reparse/plain"), "new/folder/file.txt"),
              fixture_path("reparse/plain") / "new/folder/file.txt");
    // join_under only builds the path; it must not create the folders.
    EXPECT_FALSE(fs::exists(fixture_path("reparse/plain/new")));
}

// "Z:" alone names the drive's current folder, not its root: a current folder inside a link
// must not make every path of the drive look linked.
TEST(ReparsePoints, CurrentFolderInsideALinkDoesNotMatter) {
    wchar_t previous[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(fixture_path("reparse/link").c_str()));
    const std::string message = error_message([] { refuse_reparse_points(fixture_path("reparse/plain/file.txt")); });
    // The current folder belongs to the whole process, so it is restored before the expectation;
    // that is why the message is kept in a variable.
    SetCurrentDirectoryW(previous);
    EXPECT_EQ(message, "(no error)");
}

// One comparison asks about each folder once: what it remembers is only what it found plain,
// so a link met after a plain sibling is still refused, and so is a link as the last name.
TEST(FindUnder, RemembersOnlyPlainFoldersAndTellsTypeAndSize) {
    // Shared by all the calls below on purpose: the later ones run with what the earlier ones left
    // in it.
    PlainFolders folders;
    const fs::path base = fixture_path("reparse");
    const FoundFile file = find_under(base, "plain/file.txt", folders);
    EXPECT_EQ(file.path, base / "plain" / "file.txt");
    EXPECT_EQ(file.type, FileType::regular);
    // "plain file" and its newline are 11 bytes.
    EXPECT_EQ(file.size, 11u);
    EXPECT_EQ(find_under(base, "plain", folders).type, FileType::folder);
    EXPECT_EQ(find_under(base, "plain/missing.txt", folders).type, FileType::missing);
    // A folder missing on the way counts as a missing file and is not an error.
    EXPECT_EQ(find_under(base, "missing/deeper/file.txt", folders).type, FileType::missing);
    EXPECT_EQ(error_message([&] { (void)find_under(base, "link/file.txt", folders); }), reparse_refused);
    EXPECT_EQ(error_message([&] { (void)find_under(base, "link", folders); }), reparse_refused);
    EXPECT_EQ(error_message([&] { (void)find_under(base, "link-to-link/sub/deep.txt", folders); }), reparse_refused);
    // The name rule answers here, not the link check: ".." is refused even after a folder already
    // known to be plain.
    EXPECT_EQ(error_message([&] { (void)find_under(base, "plain/../link/file.txt", folders); }),
              "Composant de chemin dangereux");
    // Asked again after the refusals, the plain file is still found.
    EXPECT_EQ(find_under(base, "plain/file.txt", folders).size, 11u);
}

struct RefusedName {
    const char* relative;
    const char* message;
};
// The quotes keep the empty name visible in the output.
void PrintTo(const RefusedName& name, std::ostream* out) { *out << '"' << name.relative << '"'; }

class JoinUnderRefuses : public testing::TestWithParam<RefusedName> {};

// The base is a link: a path-rule message shows the name was refused before the disk was asked.
TEST_P(JoinUnderRefuses, BeforeTouchingTheDisk) {
    const RefusedName refused = GetParam();
    EXPECT_EQ(error_message([&] { join_under(fixture_path("reparse/link"), refused.relative); }), refused.message);
}

// Three messages for three kinds of fault: a component that is ".." or empty, as between the
// slashes of "sub//deep.txt"; a path that is empty or starts with a slash; and a backslash or
// colon anywhere, which covers both drive letters and stream names.
INSTANTIATE_TEST_SUITE_P(PathRules, JoinUnderRefuses,
                         testing::Values(RefusedName{"..", "Composant de chemin dangereux"},
                                         RefusedName{"sub/../../plain/file.txt", "Composant de chemin dangereux"},
                                         RefusedName{"sub//deep.txt", "Composant de chemin dangereux"},
                                         RefusedName{"/file.txt", "Chemin invalide"},
                                         RefusedName{"", "Chemin invalide"},
                                         RefusedName{"sub\\deep.txt", "Caractere de chemin interdit"},
                                         RefusedName{"C:/file.txt", "Caractere de chemin interdit"},
                                         RefusedName{"file.txt:stream", "Caractere de chemin interdit"}));

TEST(JoinUnder, AppendsUnderTheAbsoluteBase) {
    test::TempDir temp;
    const fs::path joined = join_under(temp.path(), "usage.lock");
    EXPECT_EQ(joined, absolute_path(temp.path()) / "usage.lock");
    // Dots in the base are resolved, while dots in the relative name are refused. The test never
    // creates "sub", so the base is worked out from its text.
    EXPECT_EQ(join_under(temp.path() / "sub" / "..", "a/b.txt"), absolute_path(temp.path()) / "a/b.txt");
}

// Only the rules for names are skipped: the ThroughLink cases show that join_fixed still refuses
// links.
TEST(JoinFixed, TakesInternalNamesWithoutThePathRules) {
    test::TempDir temp;
    for (const char* name : {"transaction/backup/3", "installed.rpm", "transaction/active", ".hidden-internal",
                             "stage/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}) {
        EXPECT_EQ(join_fixed(temp.path(), name), temp.path() / name) << name;
    }
    // The base stays as given.
    EXPECT_EQ(join_fixed(fs::path(L"relative-base"), "installed.rpm"), fs::path(L"relative-base") / "installed.rpm");
}

TEST(AbsolutePath, ResolvesLongPathsAndDotsWithoutTheDisk) {
    // 400 characters exceed both MAX_PATH and the longest name Windows file systems allow, so no
    // such folder can exist and ".." has to be resolved from the text alone.
    const std::wstring long_name(400, L'a');
    EXPECT_EQ(absolute_path(L"C:\\" + long_name + L"\\..\\b.txt"), fs::path(L"C:\\b.txt"));
    // Here the result itself is 405 characters long and must come back whole.
    EXPECT_EQ(absolute_path(L"C:\\" + long_name + L"\\b"), fs::path(L"C:\\" + long_name + L"\\b"));
    EXPECT_EQ(absolute_path(L"C:/x/./y"), fs::path(L"C:\\x\\y"));
}

}  // namespace
}  // namespace valmorine
