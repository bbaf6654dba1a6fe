/*
 * Checks the two things an installation folder is given: a hidden .valmorine folder, and an
 * identity text that depends on the folder and not on how its path is written. The state folder
 * tests look at real attributes on disk, and the identity tests compare results for different
 * spellings. The link cases use prepared fixtures, since a temporary folder holds no links.
 */
#include "state/state_folder.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/test_support.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

DWORD attributes_of(const fs::path& path) { return GetFileAttributesW(path.c_str()); }

TEST(StateFolder, IsCreatedHiddenAndHiddenAgainOnEveryCall) {
    test::TempDir dir;
    const fs::path installation = dir / L"game";
    ensure_state_folder(installation);
    const fs::path state = installation / L".valmorine";
    // This comes before the attribute check because a missing path yields all bits set and would
    // pass for hidden.
    ASSERT_TRUE(fs::is_directory(state));
    EXPECT_NE(attributes_of(state) & FILE_ATTRIBUTE_HIDDEN, 0u);

    // The user makes it visible; the next call hides it again.
    ASSERT_TRUE(SetFileAttributesW(state.c_str(), attributes_of(state) & ~FILE_ATTRIBUTE_HIDDEN));
    ASSERT_EQ(attributes_of(state) & FILE_ATTRIBUTE_HIDDEN, 0u);
    ensure_state_folder(installation);
    EXPECT_NE(attributes_of(state) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST(StateFolder, LinkedStateFolderIsRefused) {
    const fs::path installation = test::fixture_path("reparse/install-linked-state");
    try {
        ensure_state_folder(installation);
        // FAIL returns from the test without throwing, so the handler below sees only what
        // ensure_state_folder throws.
        FAIL() << "a linked .valmorine was accepted";
    } catch (const Error& failure) {
        EXPECT_STREQ(failure.what(), "Reparse point interdit");
    }
}

TEST(InstallIdentity, OneFolderWrittenInSeveralWaysHasOneIdentity) {
    test::TempDir dir;
    const fs::path installation = dir / L"Game Folder";
    fs::create_directories(installation);
    const std::string identity = install_identity(installation);
    // 64 lowercase hexadecimal digits stand for 32 bytes; find_first_not_of proves that no other
    // character occurs.
    ASSERT_EQ(identity.size(), 64u);
    EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos);

    std::wstring upper = installation.wstring();
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    EXPECT_EQ(install_identity(upper), identity);
    EXPECT_EQ(install_identity(installation.wstring() + L"\\"), identity);
    // The folder "sub" is never created, so the ".." has to be resolved without it existing.
    EXPECT_EQ(install_identity(installation / L"sub" / L".."), identity);

    // A relative path names the same folder from its parent.
    const fs::path previous = fs::current_path();
    // The current folder belongs to the whole process, so it is put back before the comparison and
    // before TempDir removes the folder.
    fs::current_path(dir.path());
    const std::string relative = install_identity(L"game folder");
    fs::current_path(previous);
    EXPECT_EQ(relative, identity);

    EXPECT_NE(install_identity(dir / L"Other"), identity);
}

TEST(InstallIdentity, FolderReachedThroughALinkHasTheTargetsIdentity) {
    EXPECT_EQ(install_identity(test::fixture_path("reparse/link")),
              install_identity(test::fixture_path("reparse/target")));
}

}  // namespace
}  // namespace valmorine
