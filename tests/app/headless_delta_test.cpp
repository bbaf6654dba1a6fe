// A changed large file crosses the network as the ranges the installed copy lacks: the real
// executable against nginx (real Range requests) with the publishing tool's block maps, and
// every way a map or a server can fail it, each ending with the right file installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "doubles/scripted_server.h"
#include "formats/block_sums.h"
#include "formats/signed_release.h"
#include "installation_checks.h"
#include "support/publisher.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t MiB = 1048576;

// A pack-like file and its next version: three runs rewritten, and an insertion that shifts
// everything after it.
const std::string old_pack = testing_blocks::noise(3 * MiB + 4321, 11);
std::string next_pack() {
    std::string pack = old_pack;
    for (const std::size_t at : {200000U, 1500000U, 2900000U}) {
        const std::string fresh = testing_blocks::noise(1000, static_cast<unsigned>(at));
        std::copy(fresh.begin(), fresh.end(), pack.begin() + static_cast<std::ptrdiff_t>(at));
    }
    pack.insert(MiB, testing_blocks::noise(5000, 99));
    return pack;
}
const std::string new_pack = next_pack();

const test::ClientFiles first = {{L"metin2client.exe", "client"}, {L"data/pack.bin", old_pack}};
const test::ClientFiles second = {{L"metin2client.exe", "client"}, {L"data/pack.bin", new_pack}};

std::uint64_t transferred_of(const fs::path& installation) {
    const std::string result = test::result_of(installation);
    const std::size_t at = result.find("\"transferred\":");
    return at == std::string::npos ? 0 : std::stoull(result.substr(at + 14));
}

// Nothing of a download or a rebuild is left beside the installation.
bool nothing_staged(const fs::path& installation) {
    const fs::path stage = installation / L".valmorine" / L"stage";
    return !fs::exists(stage) || fs::is_empty(stage);
}

// The patcher log's line for a rebuild of the pack given up for `why`.
std::string fallback_line(const std::string& why) {
    return "Reconstruction abandonnee pour data/pack.bin : " + why + "\n";
}

std::string log_of(const fs::path& installation) {
    const fs::path log = installation / L".valmorine" / L"patcher.log";
    return fs::exists(log) ? test::read_bytes(log) : "";
}

// The update's one line on its choices, up to the line's figures (measured, so they vary).
std::string choice_line(int rebuilt, int whole) {
    return "Transfert : " + std::to_string(rebuilt) + " fichier(s) reconstruit(s), " + std::to_string(whole) +
           " entier(s) dont 0 par estimation ; aller-retour ";
}

// The log holds `lines` and then the choice line, nothing else.
void expect_log(const fs::path& installation, const std::string& lines, int rebuilt, int whole) {
    const std::string log = log_of(installation);
    EXPECT_EQ(log.substr(0, lines.size()), lines) << log;
    const std::string rest = log.size() > lines.size() ? log.substr(lines.size()) : "";
    EXPECT_EQ(rest.rfind(choice_line(rebuilt, whole), 0), 0u) << log;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << log;
}

// Release 1 installed as the patcher leaves it, release 2 published by the tool beside it.
struct DeltaInstallation : test::NginxInstallation {
    DeltaInstallation() {
        test::write_client(client, first);
        test::publish_release(client, origin.folder(), 1);
        for (const auto& [name, bytes] : first) test::write_bytes(installation / name, bytes);
        const std::string text = test::read_bytes(origin.folder() / L"manifest.rpm");
        const std::string signature = test::read_bytes(origin.folder() / L"manifest.sig");
        test::write_bytes(installation / L".valmorine" / L"installed.rpm",
                          signed_state_bytes(parse_manifest(text), signature));
        test::write_client(client, second);
        test::publish_release(client, origin.folder(), 2);
    }

    fs::path map_file() const { return origin.folder() / L"blocks" / sha256_hex(new_pack); }

    // nginx's log lines for the new pack's object.
    std::vector<std::string> object_requests() const {
        std::vector<std::string> lines;
        for (const std::string& line : origin.requests()) {
            if (line.find("/objects/" + sha256_hex(new_pack)) != std::string::npos) lines.push_back(line);
        }
        return lines;
    }
};

TEST(HeadlessDelta, ChangedPackCrossesTheNetworkAsItsMissingRanges) {
    DeltaInstallation setup;
    const test::PatcherRun run = test::run_patcher(setup.patcher, L"--update-only");
    ASSERT_EQ(run.exit_code, 0u) << test::read_bytes(setup.installation / L".valmorine" / L"operation-error.txt");
    test::expect_installed(setup.installation, second);

    const std::uint64_t transferred = transferred_of(setup.installation);
    EXPECT_GT(transferred, 5000u);
    EXPECT_LT(transferred, new_pack.size() / 10);
    const std::vector<std::string> objects = setup.object_requests();
    ASSERT_FALSE(objects.empty());
    for (const std::string& line : objects) {
        EXPECT_NE(line.find(" 206 "), std::string::npos) << line;
        EXPECT_NE(line.find("range=\"bytes="), std::string::npos) << line;
    }
    EXPECT_LE(objects.size(), 64u);
    EXPECT_TRUE(nothing_staged(setup.installation));
    expect_log(setup.installation, "", 1, 0);
}

struct BrokenMapCase {
    const char* name;
    std::function<void(const DeltaInstallation&)> spoil;
    std::uint64_t least_transferred;  // the whole object, and what the map's trial cost
    std::string why;                  // the reason the patcher log gives
};

void PrintTo(const BrokenMapCase& broken, std::ostream* out) { *out << broken.name; }

class HeadlessDeltaFallback : public testing::TestWithParam<BrokenMapCase> {};

TEST_P(HeadlessDeltaFallback, InstallsTheWholeObjectInstead) {
    DeltaInstallation setup;
    GetParam().spoil(setup);
    const test::PatcherRun run = test::run_patcher(setup.patcher, L"--update-only");
    ASSERT_EQ(run.exit_code, 0u) << test::read_bytes(setup.installation / L".valmorine" / L"operation-error.txt");
    test::expect_installed(setup.installation, second);
    EXPECT_GE(transferred_of(setup.installation), GetParam().least_transferred);
    // The whole object came in one plain request, after whatever the map led to.
    const std::vector<std::string> objects = setup.object_requests();
    ASSERT_FALSE(objects.empty());
    EXPECT_NE(objects.back().find(" 200 " + std::to_string(new_pack.size()) + " range=\"-\""), std::string::npos)
        << objects.back();
    EXPECT_TRUE(nothing_staged(setup.installation));
    expect_log(setup.installation, fallback_line(GetParam().why), 0, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlessDeltaFallback,
    testing::Values(BrokenMapCase{"no map", [](const DeltaInstallation& setup) { fs::remove(setup.map_file()); },
                                  new_pack.size(), "Carte de blocs absente"},
                    BrokenMapCase{"map cut short",
                                  [](const DeltaInstallation& setup) {
                                      const std::string map = test::read_bytes(setup.map_file());
                                      test::write_bytes(setup.map_file(), map.substr(0, map.size() / 2));
                                  },
                                  new_pack.size(), "Carte de blocs invalide"},
                    // A well-formed map of other bytes of the same size: the old file seems to hold nearly
                    // all of it, and the rebuilt file fails its digest.
                    BrokenMapCase{"map that lies",
                                  [](const DeltaInstallation& setup) {
                                      std::string other = old_pack;
                                      other.resize(new_pack.size(), 'x');
                                      test::write_bytes(setup.map_file(),
                                                        block_map_bytes(testing_blocks::map_of(other)));
                                  },
                                  new_pack.size() + 1, "Integrite du telechargement invalide"},
                    // The published map with every strong sum spoilt: nothing of the old file is found,
                    // and the log says so rather than nothing.
                    BrokenMapCase{"map with wrong sums",
                                  [](const DeltaInstallation& setup) {
                                      BlockMap wrong = testing_blocks::map_of(new_pack);
                                      for (BlockSum& sum : wrong.blocks) sum.strong[15] ^= 0x80;
                                      test::write_bytes(setup.map_file(), block_map_bytes(wrong));
                                  },
                                  new_pack.size() + 1, "Aucun bloc de la carte dans la copie installee"}),
    testing_blocks::CaseName{});

// The installation of DeltaInstallation, its url turned to a scripted server that serves the
// manifest, the answer `map_response` makes of the published map's size for the pack's map
// (with the files "map", the published map, and "half", its first half) and the whole pack
// for every object request.
struct ScriptedDelta {
    explicit ScriptedDelta(const std::function<std::string(std::uint64_t map_size)>& map_response)
        : server{R"({"/manifest.rpm": [{"body_file": "manifest.rpm"}],
            "/manifest.sig": [{"body_file": "manifest.sig"}],
            "/blocks/)" +
                 sha256_hex(new_pack) + R"(": [)" + map_response(fs::file_size(setup.map_file())) + R"(],
            "/objects/)" +
                 sha256_hex(new_pack) + R"(": [{"body_file": "pack"}]})"} {
        for (const char* name : {"manifest.rpm", "manifest.sig"}) {
            fs::copy_file(setup.origin.folder() / name, server.folder() / name);
        }
        const std::string map = test::read_bytes(setup.map_file());
        test::write_bytes(server.folder() / L"map", map);
        test::write_bytes(server.folder() / L"half", map.substr(0, map.size() / 2));
        test::write_bytes(server.folder() / L"pack", new_pack);
        test::write_bytes(setup.installation / L"valmorine.ini", "url=" + server.url("/") + "\ndevelopment=1\n");
    }

    // The Range header of each request for the pack's object, "" when it had none.
    std::vector<std::string> object_ranges() const {
        std::vector<std::string> ranges;
        for (const test::RecordedRequest& request : server.requests()) {
            if (request.path == "/objects/" + sha256_hex(new_pack)) {
                const std::vector<std::string> range = request.values("Range");
                ranges.push_back(range.empty() ? "" : range.front());
            }
        }
        return ranges;
    }

    std::uint64_t map_size() const { return fs::file_size(setup.map_file()); }

    DeltaInstallation setup;
    test::ScriptedServer server;
};

// A server that answers a Range request with the whole object (200): the patcher reads none of
// those answers and downloads the object whole.
TEST(HeadlessDelta, ServerIgnoringRangeGetsTheWholeDownload) {
    ScriptedDelta scripted([](std::uint64_t) { return R"({"body_file": "map"})"; });
    const fs::path& installation = scripted.setup.installation;

    const test::PatcherRun run = test::run_patcher(scripted.setup.patcher, L"--update-only");
    ASSERT_EQ(run.exit_code, 0u) << test::read_bytes(installation / L".valmorine" / L"operation-error.txt");
    test::expect_installed(installation, second);
    EXPECT_EQ(transferred_of(installation), scripted.map_size() + new_pack.size());
    // The ranges went out together (the pack is the plan's only entry: it has the six
    // connections), each whole answer was refused unread, then one plain request.
    const std::vector<std::string> ranges = scripted.object_ranges();
    ASSERT_GE(ranges.size(), 2u);
    EXPECT_LE(ranges.size(), 7u);
    for (std::size_t k = 0; k + 1 < ranges.size(); ++k) EXPECT_EQ(ranges[k].rfind("bytes=", 0), 0u) << k;
    EXPECT_EQ(ranges.back(), "");
    expect_log(installation, fallback_line("Plage refusee par le serveur"), 0, 1);
}

// A map whose body breaks off half-way: the object comes whole, and the half of the map that
// arrived counts in "transferred" with the object.
TEST(HeadlessDelta, MapBrokenOffCountsWhatArrived) {
    ScriptedDelta scripted([](std::uint64_t map_size) {
        return R"({"body_file": "half", "content_length": )" + std::to_string(map_size) + "}";
    });
    const fs::path& installation = scripted.setup.installation;

    const test::PatcherRun run = test::run_patcher(scripted.setup.patcher, L"--update-only");
    ASSERT_EQ(run.exit_code, 0u) << test::read_bytes(installation / L".valmorine" / L"operation-error.txt");
    test::expect_installed(installation, second);
    EXPECT_EQ(transferred_of(installation), scripted.map_size() / 2 + new_pack.size());
    EXPECT_EQ(scripted.object_ranges(), std::vector<std::string>{""});
    expect_log(installation, fallback_line("Erreur HTTPS/TLS: 12030"), 0, 1);
}

}  // namespace
}  // namespace valmorine
