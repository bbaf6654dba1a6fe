// The longest legal manifest path, 180 bytes and 75 levels deep, through every step that
// touches it: download into the staging folder, swap, roll-back, recovery, commit, deletion
// and the pruning of emptied folders. Under the staging folder it is far past 260 characters.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/durable_files.h"
#include "files/file_system.h"
#include "install_test_support.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/sha256.h"

namespace valmorine::test {
namespace {
namespace fs = std::filesystem;

// 74 folders and a file name, 180 bytes in all.
std::string deepest_path(char folder) {
    std::string path;
    for (int level = 0; level < 74; ++level) path += std::string(1, folder) + "/";
    return path + "file-at-the-bottom-of-the-tree.b";
}

const std::string kept = deepest_path('d');
const std::string dropped = deepest_path('e');

const Files first_files = {{kept, "deep v1"}, {dropped, "deep, dropped later"}, {"metin2client.exe", "client"}};
const Files second_files = {{kept, "deep v2, longer"}, {"metin2client.exe", "client"}};

class LongestPath : public testing::Test {
protected:
    static void SetUpTestSuite() {
        first_ = new SignedRelease(make_release(1, first_files));
        second_ = new SignedRelease(make_release(2, second_files, {{dropped, "deep, dropped later"}}));
    }
    static void TearDownTestSuite() {
        delete first_;
        delete second_;
    }

    // Read through the patcher's own file functions: the test's stream helpers know only
    // ordinary paths.
    std::string content(const std::string& relative) const { return read_bounded(root() / fs::path(relative), 1024); }
    bool present(const std::string& relative) const { return path_exists(root() / fs::path(relative)); }
    const fs::path& root() const { return dir.path(); }
    fs::path stage(const SignedRelease& release) const {
        return root() / L".valmorine" / L"stage" / fs::path(sha256_hex(release.release.text));
    }

    static bool never() { return false; }
    static void ignore(const Progress&) {}

    static inline SignedRelease* first_ = nullptr;
    static inline SignedRelease* second_ = nullptr;
    TempDir dir;
    Installer installer{dir.path(), test_public_key()};
};

TEST_F(LongestPath, GoesThroughEveryStepOfTheTransaction) {
    ASSERT_EQ(kept.size(), 180u);
    ASSERT_GT((stage(*second_) / fs::path(kept)).native().size(), 260u);

    FakeTransport transport(first_files);
    transport.add(second_files);
    installer.install(first_->release, first_->signature, transport, never, ignore);
    EXPECT_EQ(content(kept), "deep v1");
    EXPECT_EQ(content(dropped), "deep, dropped later");
    EXPECT_FALSE(path_exists(stage(*first_)));

    // Cancelled in the swap: rolled back, the transaction settled, the staged file kept.
    bool cancel = false;
    InstallerTestPeer::on_step(installer, [&](const std::string& step) { cancel = cancel || step == "backup-1"; });
    EXPECT_EQ(error_message([&] {
                  installer.install(
                      second_->release, second_->signature, transport, [&] { return cancel; }, ignore);
              }),
              "Annule pendant installation");
    EXPECT_EQ(content(kept), "deep v1");
    EXPECT_EQ(content(dropped), "deep, dropped later");
    EXPECT_FALSE(path_exists(root() / L".valmorine" / L"transaction"));
    EXPECT_EQ(installer.load_installed().text, first_->release.text);

    InstallerTestPeer::on_step(installer, [](const std::string&) {});
    installer.install(second_->release, second_->signature, transport, never, ignore);
    EXPECT_EQ(content(kept), "deep v2, longer");
    EXPECT_FALSE(present(dropped));
    EXPECT_FALSE(present("e"));  // every emptied folder of the deleted file is gone
    EXPECT_FALSE(path_exists(stage(*second_)));
    EXPECT_FALSE(path_exists(root() / L".valmorine" / L"transaction"));
    EXPECT_EQ(installer.load_installed().text, second_->release.text);
}

}  // namespace
}  // namespace valmorine::test
