// Two releases of a small client and an installation of the first, for the transaction tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "formats/block_sums.h"
#include "install_test_support.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace valmorine::test {

// The previous release.
inline const Files old_files = {
    {"metin2client.exe", "client v1"},
    {"data/a.txt", "alpha v1"},
    {"data/b.txt", "beta, in both releases"},
    {"data/old/gone.txt", "gone in the next release"},
    {"readme.txt", "readme v1"},
};

// The next one changes two files, adds one in a new folder and deletes two; its targets
// are, in order: 0 data/a.txt, 1 data/new/c.txt (new), 2 metin2client.exe, then the
// deletions 3 data/old/gone.txt and 4 readme.txt.
inline const Files new_files = {
    {"metin2client.exe", "client v2, longer"},
    {"data/a.txt", "alpha v2"},
    {"data/b.txt", "beta, in both releases"},
    {"data/new/c.txt", "gamma, new"},
};
inline const std::vector<std::pair<std::string, std::string>> new_deletes = {
    {"data/old/gone.txt", "gone in the next release"},
    {"readme.txt", "readme v1"},
};

// An installation folder and its installer, with what every transaction test checks.
class InstallationTest : public testing::Test {
protected:
    const std::filesystem::path& root() const { return dir.path(); }
    std::filesystem::path state(const std::string& name) const { return root() / L".valmorine" / name; }

    // Exactly these files and folders, `release` installed, and nothing of a transaction left.
    void expect_installed(const Files& files, const std::vector<std::string>& folder_list,
                          const SignedRelease& release) {
        EXPECT_EQ(snapshot(root()), files);
        EXPECT_EQ(folders(root()), folder_list);
        EXPECT_EQ(installer.load_installed().text, release.release.text);
        EXPECT_FALSE(std::filesystem::exists(state("transaction")));
    }

    void install(const SignedRelease& release, FakeTransport& transport, const CancelPredicate& cancelled = never,
                 const ProgressCallback& progress = ignore) {
        installer.install(release.release, release.signature, transport, cancelled, progress);
    }

    static bool never() { return false; }
    static void ignore(const Progress&) {}

    TempDir dir;
    Installer installer{dir.path(), test_public_key()};
};

class TwoReleases : public InstallationTest {
protected:
    // Signing runs a Linux program; it is done before the process opens any named kernel
    // object: afterwards Wine fails to create named objects under "Local" in this process.
    static void SetUpTestSuite() {
        old_release_ = new SignedRelease(make_release(1, old_files));
        new_release_ = new SignedRelease(make_release(2, new_files, new_deletes));
        same_sequence_ = new SignedRelease(make_release(1, {{"metin2client.exe", "other text"}}));
        other_delete_digest_ = new SignedRelease(make_release(2, new_files, {{"readme.txt", "some other readme"}}));
    }
    static void TearDownTestSuite() {
        delete old_release_;
        delete new_release_;
        delete same_sequence_;
        delete other_delete_digest_;
    }
    static const SignedRelease& old_release() { return *old_release_; }
    static const SignedRelease& new_release() { return *new_release_; }
    // The previous release's sequence with another text.
    static const SignedRelease& same_sequence() { return *same_sequence_; }
    // The next release, whose DELETE entry for readme.txt names other content.
    static const SignedRelease& other_delete_digest() { return *other_delete_digest_; }

    // The previous release installed by the patcher itself.
    void SetUp() override {
        FakeTransport transport(old_files);
        install(old_release(), transport);
        ASSERT_EQ(snapshot(root()), old_files);
    }

    void install_new(FakeTransport& transport, const CancelPredicate& cancelled = never,
                     const ProgressCallback& progress = ignore) {
        install(new_release(), transport, cancelled, progress);
    }

    // The previous release, exactly, and nothing of the transaction left.
    void expect_old_release() { expect_installed(old_files, {"data", "data/old"}, old_release()); }

    void expect_new_release() {
        EXPECT_EQ(snapshot(root()), new_files);
        EXPECT_EQ(installer.load_installed().text, new_release().release.text);
        EXPECT_FALSE(std::filesystem::exists(state("transaction")));
    }

private:
    static inline SignedRelease* old_release_ = nullptr;
    static inline SignedRelease* new_release_ = nullptr;
    static inline SignedRelease* same_sequence_ = nullptr;
    static inline SignedRelease* other_delete_digest_ = nullptr;
};

// Release 1 has the file "data/x" (or "data/X": Windows names compare without case); release
// 2 deleted it; release 3 needs a folder there. An installation still at release 1 installs
// release 3. Its targets, in order: 0 data/x (in the way), 1 data/x/y, 2 data/x/z/w,
// 3 metin2client.exe.
inline Files file_release_files_with(const std::string& file_in_the_way) {
    return {
        {"metin2client.exe", "client v1"},
        {"data/b.txt", "beta, in both releases"},
        {file_in_the_way, "x, a file of release 1"},
    };
}
inline const Files file_release_files = file_release_files_with("data/x");
inline const Files folder_release_files = {
    {"metin2client.exe", "client v3"},
    {"data/b.txt", "beta, in both releases"},
    {"data/x/y", "y, below the new folder"},
    {"data/x/z/w", "w, one folder further down"},
};

// The file in the way is "data/x", or "data/X" when `other_case`.
template <bool other_case>
class SkippedReleaseOf : public InstallationTest {
protected:
    static std::string file_in_the_way() { return other_case ? "data/X" : "data/x"; }
    static const Files& file_files() {
        static const Files files = file_release_files_with(file_in_the_way());
        return files;
    }

    static void SetUpTestSuite() {
        file_release_ = new SignedRelease(make_release(1, file_files()));
        folder_release_ = new SignedRelease(make_release(3, folder_release_files));
    }
    static void TearDownTestSuite() {
        delete file_release_;
        delete folder_release_;
    }
    static const SignedRelease& file_release() { return *file_release_; }
    static const SignedRelease& folder_release() { return *folder_release_; }

    void SetUp() override {
        FakeTransport transport(file_files());
        install(file_release(), transport);
        ASSERT_EQ(snapshot(root()), file_files());
    }

    // Release 1 exactly, the file in the way under its own name included.
    void expect_file_release() { expect_installed(file_files(), {"data"}, file_release()); }
    void expect_folder_release() {
        expect_installed(folder_release_files, {"data", "data/x", "data/x/z"}, folder_release());
    }

private:
    static inline SignedRelease* file_release_ = nullptr;
    static inline SignedRelease* folder_release_ = nullptr;
};
using SkippedRelease = SkippedReleaseOf<false>;
using SkippedReleaseInOtherCase = SkippedReleaseOf<true>;

// A large pack changed in two places far apart, so that its rebuild fetches two ranges; the
// only target of the update is the pack.
inline std::string changed_pack(std::string pack) {
    for (const std::size_t at : {100000U, 1800000U}) {
        const std::string fresh = testing_blocks::noise(3000, static_cast<unsigned>(at));
        std::copy(fresh.begin(), fresh.end(), pack.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return pack;
}
inline const std::string old_pack = testing_blocks::noise(2 * 1048576 + 777, 5);
inline const std::string new_pack = changed_pack(old_pack);
inline const Files old_pack_files = {{"metin2client.exe", "client"}, {"data/pack.bin", old_pack}};
inline const Files new_pack_files = {{"metin2client.exe", "client"}, {"data/pack.bin", new_pack}};

// Release 1 installed, release 2 to update to.
template <const Files& OldFiles, const Files& NewFiles>
class ReleasePairOf : public InstallationTest {
protected:
    static void SetUpTestSuite() {
        old_release_ = new SignedRelease(make_release(1, OldFiles));
        new_release_ = new SignedRelease(make_release(2, NewFiles));
    }
    static void TearDownTestSuite() {
        delete old_release_;
        delete new_release_;
    }
    static const SignedRelease& old_release() { return *old_release_; }
    static const SignedRelease& new_release() { return *new_release_; }

    void SetUp() override {
        FakeTransport transport(OldFiles);
        install(old_release(), transport);
        ASSERT_EQ(snapshot(root()), OldFiles);
    }

    void expect_old_release() { expect_installed(OldFiles, {"data"}, old_release()); }
    void expect_new_release() { expect_installed(NewFiles, {"data"}, new_release()); }

private:
    static inline SignedRelease* old_release_ = nullptr;
    static inline SignedRelease* new_release_ = nullptr;
};
using PackReleases = ReleasePairOf<old_pack_files, new_pack_files>;

}  // namespace valmorine::test
