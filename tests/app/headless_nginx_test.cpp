// The real executable against nginx, the server operators run.
#include <gtest/gtest.h>

#include "formats/signed_release.h"
#include "support/nginx_origin.h"
#include "support/patcher_runner.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

TEST(HeadlessUpdateOnNginx, CurrentInstallationIsConfirmedWithoutDownloading) {
    test::TempDir dir;
    test::NginxOrigin origin;
    // The file's size field, 6, is the length of "client", and the hash is taken from the same
    // bytes. The text and the installed file below must change together.
    const std::string text =
        "VALMORINE\t1\nRELEASE\t7\tdemo-7\tDemo\t6\nFILE\tmetin2client.exe\t6\t" + sha256_hex("client") + "\n";
    const std::string signature = test::sign_with_test_key(text);
    test::write_bytes(origin.folder() / L"manifest.rpm", text);
    test::write_bytes(origin.folder() / L"manifest.sig", signature);

    test::write_bytes(dir / L"metin2client.exe", "client");
    // The state record holds the same text and signature as the origin serves, so sequence 7 is
    // both installed and offered. The file on disk matches as well, which leaves nothing to
    // transfer.
    test::write_bytes(dir / L".valmorine" / L"installed.rpm", signed_state_bytes(parse_manifest(text), signature));
    test::write_bytes(dir / L"valmorine.ini", "url=" + origin.url() + "\ndevelopment=1\n");
    const fs::path patcher = test::install_patcher(dir.path());

    const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"result.json"),
              "{\"sequence\":7,\"transferred\":0,\"complete\":true}");
    const auto requests = origin.requests();
    // Exactly two requests means that no release file was fetched, a stronger check than the zero
    // in the result.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("/manifest.rpm 200 "), std::string::npos) << requests[0];
    // The signature must be logged as 64 bytes, its full length.
    EXPECT_NE(requests[1].find("/manifest.sig 200 64 "), std::string::npos) << requests[1];
}

}  // namespace
}  // namespace valmorine
