// Several downloads in flight through a player's line: the real transport against nginx
// behind the slow-line double (a round trip and one bandwidth shared by every connection).
// The line counts the connections open at once, so the tests see how many requests ran side
// by side without timing anything themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "doubles/slow_line.h"
#include "formats/block_sums.h"
#include "formats/manifest.h"
#include "install/installer.h"
#include "installation_checks.h"
#include "support/publisher.h"
#include "support/signing.h"
#include "transport/win_transport.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

// A client of `files` files of `size` bytes each beside the executable.
test::ClientFiles client_of(int files, std::size_t size, unsigned seed) {
    test::ClientFiles client = {{L"metin2client.exe", "client"}};
    for (int k = 0; k < files; ++k) {
        client[L"data/part" + std::to_wstring(k) + L".bin"] = testing_blocks::noise(size, seed + k);
    }
    return client;
}

std::uint64_t bytes_of(const test::ClientFiles& client) {
    std::uint64_t total = 0;
    for (const auto& [name, bytes] : client) total += bytes.size();
    return total;
}

std::uint64_t transferred_of(const fs::path& installation) {
    const std::string result = test::result_of(installation);
    const std::size_t at = result.find("\"transferred\":");
    return at == std::string::npos ? 0 : std::stoull(result.substr(at + 14));
}

// An installation whose patcher reaches nginx through a slow line.
struct LineInstallation : test::NginxInstallation {
    explicit LineInstallation(test::LineShape shape) : line(test::url_port(origin.url()), shape) {
        use_line();
    }
    void use_line() { test::write_bytes(installation / L"valmorine.ini", "url=" + line.through(origin.url()) + "\ndevelopment=1\n"); }
    void use_loopback() { test::write_bytes(installation / L"valmorine.ini", "url=" + origin.url() + "\ndevelopment=1\n"); }
    std::string error() const { return test::read_bytes(installation / L".valmorine" / L"operation-error.txt"); }

    test::SlowLine line;
};

TEST(HeadlessParallel, FreshInstallAndUpdateKeepSeveralRequestsInFlight) {
    LineInstallation setup({40, 2000000});
    const test::ClientFiles first = client_of(11, 150000, 1);
    test::write_client(setup.client, first);
    test::publish_release(setup.client, setup.origin.folder(), 1);

    test::PatcherRun run = test::run_patcher(setup.patcher, L"--update-only");
    ASSERT_EQ(run.exit_code, 0u) << setup.error();
    test::expect_installed(setup.installation, first);
    EXPECT_EQ(test::result_of(setup.installation), test::result_json(1, bytes_of(first)));
    // The line saw several connections open at once, never more than the patcher's six.
    EXPECT_GE(setup.line.most_at_once(), 2u);
    EXPECT_LE(setup.line.most_at_once(), 6u);

    // Six files change: six downloads, again side by side, through a line of their own.
    test::ClientFiles second = first;
    for (int k = 0; k < 6; ++k) {
        second[L"data/part" + std::to_wstring(k) + L".bin"] = testing_blocks::noise(150000, 100 + k);
    }
    test::write_client(setup.client, second);
    test::publish_release(setup.client, setup.origin.folder(), 2);
    const test::SlowLine update_line(test::url_port(setup.origin.url()), {40, 2000000});
    test::write_bytes(setup.installation / L"valmorine.ini",
                      "url=" + update_line.through(setup.origin.url()) + "\ndevelopment=1\n");
    run = test::run_patcher(setup.patcher, L"--update-only");
    ASSERT_EQ(run.exit_code, 0u) << setup.error();
    test::expect_installed(setup.installation, second);
    EXPECT_EQ(test::result_of(setup.installation), test::result_json(2, 6 * 150000));
    EXPECT_GE(update_line.most_at_once(), 2u);
    EXPECT_LE(update_line.most_at_once(), 6u);
}

// One object is missing on the server: its three attempts fail while the others are still on
// their way through a slow line. The run fails with the missing object's message, nothing is
// installed, the others stop where they are; once the object is back, the next run resumes
// them and ends with exactly the release.
TEST(HeadlessParallel, AFailureOnOneConnectionStopsTheOthersAndTheNextRunResumes) {
    LineInstallation setup({40, 150000});
    const test::ClientFiles client = client_of(6, 300000, 7);
    test::write_client(setup.client, client);
    test::publish_release(setup.client, setup.origin.folder(), 1);
    const fs::path object = setup.origin.folder() / L"objects" / sha256_hex(client.at(L"data/part0.bin"));
    const fs::path aside = setup.dir / L"aside";
    fs::rename(object, aside);

    test::PatcherRun run = test::run_patcher(setup.patcher, L"--update-only");
    EXPECT_NE(run.exit_code, 0u);
    EXPECT_EQ(setup.error(), "Objet indisponible ou statut HTTP invalide");
    EXPECT_FALSE(fs::exists(setup.installation / L"metin2client.exe"));
    EXPECT_FALSE(fs::exists(setup.installation / L"data"));

    fs::rename(aside, object);
    setup.use_loopback();
    run = test::run_patcher(setup.patcher, L"--update-only");
    ASSERT_EQ(run.exit_code, 0u) << setup.error();
    test::expect_installed(setup.installation, client);
    // What the first run received was kept: the second asked for the rest of it.
    EXPECT_LT(transferred_of(setup.installation), bytes_of(client));
    const std::vector<std::string> lines = setup.origin.requests();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("/objects/") != std::string::npos && line.find(" 206 ") != std::string::npos &&
               line.find("range=\"bytes=") != std::string::npos;
    }));
    EXPECT_FALSE(fs::exists(setup.installation / L".valmorine" / L"stage" /
                            sha256_hex(test::read_bytes(setup.origin.folder() / L"manifest.rpm"))));
}

// The user cancels once two downloads report at once: every connection stops, the install
// ends as a cancelled transfer, and the next run takes up what arrived.
TEST(HeadlessParallel, CancellationStopsEveryDownloadInFlight) {
    LineInstallation setup({40, 150000});
    const test::ClientFiles client = client_of(6, 300000, 21);
    test::write_client(setup.client, client);
    test::publish_release(setup.client, setup.origin.folder(), 1);
    const std::string text = test::read_bytes(setup.origin.folder() / L"manifest.rpm");
    const std::string signature = test::read_bytes(setup.origin.folder() / L"manifest.sig");

    Installer installer(setup.installation, test::test_public_key());
    WinTransport transport(setup.line.through(setup.origin.url()), OriginMode::development);
    std::set<std::string> reporting;
    std::atomic<bool> cancel{false};
    std::uint64_t transferred = 0;
    const std::string message = test::error_message([&] {
        installer.install(
            parse_manifest(text), signature, transport, [&] { return cancel.load(); },
            [&](const Progress& p) {
                if (p.text.rfind("Telechargement : ", 0) == 0) reporting.insert(p.text);
                if (reporting.size() >= 2) cancel = true;
                transferred = p.transferred;
            });
    });
    EXPECT_EQ(message, "Telechargement annule");
    EXPECT_GE(reporting.size(), 2u);
    EXPECT_FALSE(fs::exists(setup.installation / L"metin2client.exe"));
    EXPECT_GT(transferred, 0u);

    WinTransport direct(setup.origin.url(), OriginMode::development);
    Progress last;
    installer.install(
        parse_manifest(text), signature, direct, [] { return false; }, [&](const Progress& p) { last = p; });
    test::expect_installed(setup.installation, client);
    EXPECT_LT(last.transferred, bytes_of(client));
}

}  // namespace
}  // namespace valmorine
