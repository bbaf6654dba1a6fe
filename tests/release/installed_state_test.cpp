/*
 * Builds small release manifests, signs them with test keys and checks how they are verified,
 * stored, reloaded and compared with a folder on disk. A manifest text passes through
 * verify_release, is packed with its signature by signed_state_bytes, and comes back through
 * parse_signed_state or an Installer that reads it from the state folder. The comparison tests
 * skip signatures and set file entries directly against files written to a temporary folder.
 * Refusals are checked by their exact message, so rewording an error breaks these tests.
 */
#include "release/installed_state.h"
#include "formats/signed_release.h"
#include "install/installer.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

// Size and digest are computed from the content given, so the entries always agree with it. For
// example, sequence 42, version 6 and a file "data/a.txt" holding "alpha" give a RELEASE line with
// 42, rel-42, Label_42 and 6, then a FILE line with size 5. With no files and no deletes only the
// two header lines remain.
std::string manifest(std::uint64_t sequence, std::uint32_t min_version,
                     const std::vector<std::pair<std::string, std::string>>& files,
                     const std::vector<std::pair<std::string, std::string>>& deletes = {}) {
    std::string text = "VALMORINE\t1\nRELEASE\t" + std::to_string(sequence) + "\trel-" + std::to_string(sequence) +
                       "\tLabel_" + std::to_string(sequence) + "\t" + std::to_string(min_version) + "\n";
    for (const auto& [path, content] : files) {
        text += "FILE\t" + path + "\t" + std::to_string(content.size()) + "\t" + sha256_hex(content) + "\n";
    }
    // A DELETE line carries the digest of the old content but, unlike a FILE line, no size.
    for (const auto& [path, content] : deletes) text += "DELETE\t" + path + "\t" + sha256_hex(content) + "\n";
    return text;
}

class SignedRelease : public testing::Test {
protected:
    // Runs once per suite, not per test, so the text is signed once and shared read-only. The text
    // must exist before the signature is made from it. AfterAKeyChange inherits this, so its own
    // suite gets fresh strings.
    static void SetUpTestSuite() {
        text_ = new std::string(manifest(42, 6, {{"metin2client.exe", "client"}, {"data/a.txt", "alpha"}}));
        signature_ = new std::string(test::sign_with_test_key(*text_));
    }
    static void TearDownTestSuite() {
        delete text_;
        delete signature_;
    }
    static const std::string& text() { return *text_; }
    static const std::string& signature() { return *signature_; }
    const std::string key = test::test_public_key();

private:
    static inline std::string* text_ = nullptr;
    static inline std::string* signature_ = nullptr;
};

TEST_F(SignedRelease, VerifiedReleaseCarriesTheSignedText) {
    const Release release = verify_release(text(), signature(), key, 42);  // equal: a repair
    EXPECT_EQ(release.sequence, 42u);
    EXPECT_EQ(release.text, text());
    ASSERT_EQ(release.files.size(), 2u);
}

TEST_F(SignedRelease, RefusalsOfVerifyRelease) {
    std::string tampered = text();
    // The text ends with a line feed, so the second character from the end is the last digit of
    // the last digest. Switching between 'a' and 'b' guarantees a change and leaves a hex digit,
    // so the layout stays intact and only the signature can object.
    tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'a' ? 'b' : 'a';
    std::string other_signature = signature();
    other_signature[10] = static_cast<char>(other_signature[10] ^ 1);
    const std::string invalid = "Signature du manifeste invalide";

    EXPECT_EQ(test::error_message([&] { verify_release(tampered, signature(), key, 0); }), invalid);
    EXPECT_EQ(test::error_message([&] { verify_release(text(), other_signature, key, 0); }), invalid);
    // A signature is 64 bytes: one byte fewer and, on the next line, one byte more are both
    // refused like a wrong signature.
    EXPECT_EQ(test::error_message([&] { verify_release(text(), signature().substr(0, 63), key, 0); }), invalid);
    EXPECT_EQ(test::error_message([&] { verify_release(text(), signature() + "x", key, 0); }), invalid);
    // 8388609 is 8 MiB plus one byte.
    EXPECT_EQ(test::error_message([&] { verify_release(std::string(8388609, 'a'), signature(), key, 0); }), invalid);
    // Text and signature are both good here. Only the order is wrong, since 42 is below the lowest
    // accepted sequence, 43.
    EXPECT_EQ(test::error_message([&] { verify_release(text(), signature(), key, 43); }),
              "Retour a une ancienne publication refuse");
}

TEST(VerifyRelease, PatcherVersionAboveSixNeedsAPatcherUpdate) {
    const std::string key = test::test_public_key();
    const std::string six = manifest(5, 6, {{"a.txt", "a"}});
    EXPECT_EQ(verify_release(six, test::sign_with_test_key(six), key, 0).min_patcher_version, 6u);
    const std::string seven = manifest(5, 7, {{"a.txt", "a"}});
    // Signed correctly, so the refusal can only come from the version: 6 passes just above, 7 does
    // not.
    EXPECT_EQ(test::error_message([&] { verify_release(seven, test::sign_with_test_key(seven), key, 0); }),
              "Mise a jour du patcher requise");
    // Signed but malformed: the format's own message.
    const std::string empty = manifest(5, 6, {});
    EXPECT_EQ(test::error_message([&] { verify_release(empty, test::sign_with_test_key(empty), key, 0); }),
              "Publication vide");
}

TEST_F(SignedRelease, SignedStateRoundTripsAndRefusesDamage) {
    const std::string bytes = signed_state_bytes(verify_release(text(), signature(), key, 0), signature());
    // 129 is the 64-byte signature written as 128 hex digits plus one line feed. The manifest text
    // follows unchanged.
    ASSERT_EQ(bytes.size(), 129 + text().size());
    const SignedState state = parse_signed_state(bytes, key);
    EXPECT_EQ(state.signature, signature());
    EXPECT_EQ(state.release.text, text());

    std::string upper = bytes;
    // Only the digits a to f change, so the signature keeps its value and differs in spelling
    // alone. The state format accepts lowercase only.
    for (std::size_t i = 0; i < 128; ++i) upper[i] = static_cast<char>(toupper(upper[i]));
    std::string no_line_feed = bytes;
    no_line_feed[128] = ' ';
    // Cutting at 129 keeps the signature and its line feed but leaves no manifest text.
    EXPECT_EQ(test::error_message([&] { parse_signed_state(bytes.substr(0, 129), key); }), "Etat signe invalide");
    EXPECT_EQ(test::error_message([&] { parse_signed_state(no_line_feed, key); }), "Etat signe invalide");
    ASSERT_NE(upper, bytes);
    EXPECT_EQ(test::error_message([&] { parse_signed_state(upper, key); }), "Hexadecimal invalide");
    // Replaces the final line feed with a tab and a line feed. The signature part still reads, but
    // the text is no longer what was signed.
    EXPECT_EQ(test::error_message([&] { parse_signed_state(bytes.substr(0, bytes.size() - 1) + "\t\n", key); }),
              "Signature du manifeste invalide");
}

TEST_F(SignedRelease, InstalledReleaseLoadsFromTheStateFolder) {
    test::TempDir dir;
    Installer installer(dir.path(), key);
    EXPECT_NE(GetFileAttributesW((dir / L".valmorine").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);

    // With no state file yet, loading gives an empty release with sequence 0 instead of throwing.
    const Release nothing = installer.load_installed();
    EXPECT_EQ(nothing.sequence, 0u);
    EXPECT_TRUE(nothing.text.empty());
    EXPECT_TRUE(nothing.files.empty());

    const Release release = verify_release(text(), signature(), key, 0);
    test::write_bytes(dir / L".valmorine" / L"installed.rpm", signed_state_bytes(release, signature()));
    EXPECT_EQ(installer.load_installed().text, text());

    // Long enough for a signature, but byte 128 is 'a' instead of a line feed and no text follows.
    test::write_bytes(dir / L".valmorine" / L"installed.rpm", std::string(129, 'a'));
    EXPECT_EQ(test::error_message([&] { installer.load_installed(); }), "Etat signe invalide");
}

// A patcher built for a key change trusts the other test key and names the test key as the one
// it replaced: what the installation holds from before still reads, nothing new gets in.
class AfterAKeyChange : public SignedRelease {
protected:
    // The members below are initialized before this body runs, so the folder and the installer
    // already exist when the state is written. The release is verified with the old key, as it was
    // when installed.
    AfterAKeyChange() {
        test::write_bytes(dir / L".valmorine" / L"installed.rpm",
                          signed_state_bytes(verify_release(text(), signature(), key, 0), signature()));
    }
    // Must stay declared before rotated, which takes its path during initialization.
    test::TempDir dir;
    Installer rotated{dir.path(), test::other_public_key(), test::test_public_key()};
};

TEST_F(AfterAKeyChange, TheInstalledStateStillReadsOnlyWithThePreviousKey) {
    EXPECT_EQ(rotated.load_installed().text, text());
    // Same folder and same state file, but no previous key: the state that rotated reads is
    // refused.
    const Installer without_previous(dir.path(), test::other_public_key());
    EXPECT_EQ(test::error_message([&] { without_previous.load_installed(); }), "Signature du manifeste invalide");
}

TEST_F(AfterAKeyChange, ThePreviousKeyPassesOnlyTheInstalledReleaseItself) {
    EXPECT_EQ(rotated.verify_published(text(), signature(), 42).text, text());

    // A higher sequence passes the order check, so only the choice of key separates the refusal
    // from the acceptance below.
    const std::string newer = manifest(43, 6, {{"metin2client.exe", "new client"}});
    EXPECT_EQ(test::error_message([&] { rotated.verify_published(newer, test::sign_with_test_key(newer), 42); }),
              "Signature du manifeste invalide");
    EXPECT_EQ(rotated.verify_published(newer, test::sign_with_other_key(newer), 42).sequence, 43u);
    // The installed release's text under the previous key, but not its own signature's text.
    EXPECT_EQ(test::error_message([&] { rotated.verify_published(text(), test::sign_with_other_key(newer), 42); }),
              "Signature du manifeste invalide");
}

TEST(Installer, LinkedStateFolderIsRefused) {
    // No method is called, so the constructor itself must refuse the linked folder.
    EXPECT_EQ(test::error_message([] { Installer(test::fixture_path("reparse/install-linked-state"), "k"); }),
              "Reparse point interdit");
}

TEST(Comparison, FilesMatchBySizeThenDigest) {
    test::TempDir dir;
    test::write_bytes(dir / L"data" / L"a.txt", "alpha");
    const FileEntry good{"data/a.txt", sha256_hex("alpha"), 5};
    EXPECT_TRUE(file_matches(dir.path(), good));
    // "alphA" has the same 5 bytes in length, so the digest has to decide. A missing file or a
    // folder, below, is a plain mismatch and throws nothing.
    EXPECT_FALSE(file_matches(dir.path(), FileEntry{"data/a.txt", sha256_hex("alphA"), 5}));
    EXPECT_FALSE(file_matches(dir.path(), FileEntry{"data/missing.txt", good.sha256, 5}));
    EXPECT_FALSE(file_matches(dir.path(), FileEntry{"data", good.sha256, 5}));  // a folder

    // A different size is decided without reading: the file cannot even be opened here.
    HANDLE locked =
        CreateFileW((dir / L"data" / L"a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Share mode 0 makes other opens for reading fail while this handle is held. Without the lock
    // the next two checks would prove nothing.
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(file_matches(dir.path(), FileEntry{"data/a.txt", good.sha256, 6}));
    // The file that cannot be read is named, as in every message about one file.
    EXPECT_EQ(test::error_message([&] { return file_matches(dir.path(), good); }),
              "Lecture pour SHA-256 impossible : data/a.txt");
    // Must come before the temporary folder goes away, since the file cannot be deleted while this
    // handle is open.
    CloseHandle(locked);
}

TEST(Comparison, FileBehindALinkIsRefusedNotReportedAsAMismatch) {
    // Size 18 and the digest both describe "inside the target\n", so the link is the reason for
    // the refusal, not the content.
    const FileEntry entry{"link/file.txt", sha256_hex("inside the target\n"), 18};
    EXPECT_EQ(test::error_message([&] { return file_matches(test::fixture_path("reparse"), entry); }),
              "Reparse point interdit");
}

TEST(Comparison, InstallationMatchesAndPlansWhatDiffers) {
    test::TempDir dir;
    const Release release =
        parse_manifest(manifest(3, 6, {{"metin2client.exe", "client"}, {"data/a.txt", "alpha"}, {"data/b.txt", "beta"}},
                                {{"old/gone.txt", "gone"}}));
    test::write_bytes(dir / L"metin2client.exe", "client");
    test::write_bytes(dir / L"data" / L"a.txt", "alpha");
    test::write_bytes(dir / L"unlisted.txt", "ignored");
    EXPECT_FALSE(installation_matches(dir.path(), release));
    DownloadPlan plan = plan_downloads(dir.path(), release);
    ASSERT_EQ(plan.entries.size(), 1u);
    EXPECT_EQ(plan.entries[0].path, "data/b.txt");
    // Only data/b.txt is missing, so the total is the 4 bytes of "beta". The unlisted file adds
    // nothing.
    EXPECT_EQ(plan.total, 4u);

    test::write_bytes(dir / L"data" / L"b.txt", "BETA");  // same size, other bytes
    // A file with wrong bytes is counted at its full size, just like a missing one.
    EXPECT_EQ(plan_downloads(dir.path(), release).total, 4u);
    test::write_bytes(dir / L"data" / L"b.txt", "beta");
    // A match needs every listed file intact and old/gone.txt absent. The unlisted file does not
    // prevent it.
    EXPECT_TRUE(installation_matches(dir.path(), release));
    plan = plan_downloads(dir.path(), release);
    EXPECT_TRUE(plan.entries.empty());
    EXPECT_EQ(plan.total, 0u);

    // A path listed for deletion that exists, even as a folder, is a difference.
    fs::create_directories(dir / L"old" / L"gone.txt");
    EXPECT_FALSE(installation_matches(dir.path(), release));
}

}  // namespace
}  // namespace valmorine
