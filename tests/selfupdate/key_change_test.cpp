// A key change through the real processes, as an operator makes it after a leaked key: the
// installed patcher of version 6 trusts the test key; version 7 trusts the second test key and
// is published signed with the test key; the next release is signed with the second key. The
// new patcher opens its window, so these take turns with the window tests.
#include <gtest/gtest.h>

#include "formats/signed_release.h"
#include "self_update_support.h"
#include "support/publisher.h"
#include "support/signing.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;
using test::read_bytes;
using test::SelfInstallation;

constexpr char new_private_key[] = "tests/trust/vectors/other-private.pem";

// The installed release as the new key reads it; nothing while it cannot (or is being written).
std::uint64_t installed_sequence(SelfInstallation& installation) {
    try {
        const std::string bytes = read_bytes(installation.state(L"installed.rpm"));
        return parse_signed_state(bytes, test::other_public_key()).release.sequence;
    } catch (const std::exception&) {
        return 0;
    }
}

TEST(KeyChange, ThePatcherMovesToTheNewKeyThenInstallsWhatItSigns) {
    SelfInstallation installation;
    const fs::path publication = installation.origin().folder();
    const test::TempDir client;
    test::write_bytes(client / L"metin2client.exe", "client of release 1");
    test::publish_release(client.path(), publication, 1);
    {
        test::ChildProcess update(installation.target(), L"--update-only", installation.folder());
        ASSERT_EQ(update.wait(), 0u) << read_bytes(installation.state(L"operation-error.txt"));
    }

    installation.publish_with_tool(test::rotated_patcher(), test::other_public_key());
    test::write_bytes(client / L"metin2client.exe", "client of release 2");
    test::publish_release(client.path(), publication, 2, new_private_key, test::test_public_key());

    // A player who only updates the client keeps the patcher that trusts the old key: it cannot
    // read the new key's release and changes nothing.
    {
        test::ChildProcess update(installation.target(), L"--update-only", installation.folder());
        EXPECT_EQ(update.wait(), 1u);
    }
    EXPECT_EQ(read_bytes(installation.state(L"operation-error.txt")), "Signature du manifeste invalide");
    EXPECT_EQ(read_bytes(installation.folder() / L"metin2client.exe"), "client of release 1");

    // The patcher update comes first: the new version confirms what the old key staged, then its
    // window checks the client (the old key's installed state, the old key's self.rpm that
    // offers nothing newer) and installs the release the new key signed.
    const std::string new_bytes = read_bytes(test::rotated_patcher());
    test::ChildProcess old_patcher(installation.target(), L"--self-update-only", installation.folder());
    ASSERT_TRUE(installation.watch_until([&] {
        try {
            return read_bytes(installation.self(L"ready.json")).find(sha256_hex(new_bytes)) != std::string::npos;
        } catch (const std::exception&) {
            return false;
        }
    })) << installation.seen();
    EXPECT_EQ(old_patcher.wait(), 0u);
    EXPECT_EQ(read_bytes(installation.target()), new_bytes);

    ASSERT_TRUE(installation.watch_until([&] { return installed_sequence(installation) == 2; })) << installation.seen();
    EXPECT_TRUE(installation.boxes().empty()) << installation.seen();
    installation.end_running_processes();
    EXPECT_EQ(read_bytes(installation.folder() / L"metin2client.exe"), "client of release 2");
    // Nothing failed: the log holds the hand-over's outcome only.
    EXPECT_EQ(read_bytes(installation.state(L"patcher.log")),
              "Mise a jour du patcher (version 7) : nouvelle version installee\n");

    // The live self.rpm, signed with the previous key, offers nothing newer: the headless
    // self-update reads it as the window does and says so with the version message.
    test::ChildProcess again(installation.target(), L"--self-update-only", installation.folder());
    EXPECT_EQ(again.wait(), 1u);
    EXPECT_EQ(read_bytes(installation.state(L"operation-error.txt")), "Version executable incompatible ou ancienne");
    EXPECT_EQ(read_bytes(installation.target()), new_bytes);
}

}  // namespace
}  // namespace valmorine
