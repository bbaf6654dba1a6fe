// An update whose large file is rebuilt from the installed copy: what crosses the network,
// and what the progress shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/block_match.h"
#include "support/portable_support.h"
#include "transaction_fixture.h"
#include "trust/sha256.h"

namespace valmorine::test {
namespace {

using PackUpdate = PackReleases;

TEST_F(PackUpdate, RebuildFetchesTheChangedRangesAndShowsThemAsTheTotal) {
    FakeTransport transport(new_pack_files);
    transport.serve_block_maps();
    std::vector<Progress> reports;
    install(new_release(), transport, never, [&](const Progress& report) { reports.push_back(report); });
    expect_new_release();

    EXPECT_EQ(transport.requested, std::vector<std::string>{});
    ASSERT_EQ(transport.ranges.size(), 2u);
    const std::uint64_t fetched = range_bytes(transport.ranges);
    const std::uint64_t map = block_map_bytes(testing_blocks::map_of(new_pack)).size();
    EXPECT_LT(fetched, new_pack.size() / 10);

    ASSERT_FALSE(reports.empty());
    for (const Progress& report : reports) {
        EXPECT_LE(report.done, report.total) << report.text;
        EXPECT_LE(report.transferred, map + fetched) << report.text;
    }
    // Once the map is read, the total is what is left to fetch.
    EXPECT_EQ(reports.front().text, "Telechargement : data/pack.bin");
    EXPECT_EQ(reports.front().total, fetched);
    EXPECT_EQ(reports.front().transferred, map);
    EXPECT_EQ(reports.back().text, "Client verifie");
    EXPECT_EQ(reports.back().done, fetched);
    EXPECT_EQ(reports.back().total, fetched);
    EXPECT_EQ(reports.back().transferred, map + fetched);
}

// Nothing of a rebuild is left in the staging folder.
bool no_work_file(const std::filesystem::path& stage) {
    if (!std::filesystem::exists(stage)) return true;
    for (const auto& file : std::filesystem::recursive_directory_iterator(stage)) {
        if (file.path().filename().wstring().rfind(L".delta", 0) == 0) return false;
    }
    return true;
}

// With connections to spare, the rebuild's two ranges go out together: they meet half-way,
// and the file is still built and checked as one.
TEST_F(PackUpdate, RangesGoOutSeveralAtATime) {
    FakeTransport transport(new_pack_files);
    transport.serve_block_maps();
    transport.parallel = 6;
    transport.meet = 2;
    Progress last;
    install(new_release(), transport, never, [&](const Progress& report) { last = report; });
    expect_new_release();
    EXPECT_EQ(transport.requested, std::vector<std::string>{});
    ASSERT_EQ(transport.ranges.size(), 2u);
    const std::uint64_t fetched = range_bytes(transport.ranges);
    EXPECT_EQ(last.done, fetched);
    EXPECT_EQ(last.transferred, block_map_bytes(testing_blocks::map_of(new_pack)).size() + fetched);
    EXPECT_TRUE(no_work_file(state("stage")));
}

// On a line where the whole object ends first, the pack comes whole: known before the map
// (a round trip that costs more than the 2 MiB at that speed), or learnt once a range is in
// (the line turned out fast: the range left is not worth its request). The log says so.
struct LineCase {
    const char* name;
    LineFigures before;                 // what the line shows at the start
    std::optional<LineFigures> after;   // what it shows once the first range is half in
    std::size_t ranges;                 // ranges asked before the whole download
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class LineFavoursWhole : public PackReleases, public testing::WithParamInterface<LineCase> {};

TEST_P(LineFavoursWhole, ThePackComesWholeAndTheLogSaysWhy) {
    FakeTransport transport(new_pack_files);
    transport.serve_block_maps();
    transport.set_line(GetParam().before);
    if (GetParam().after) {
        transport.on_event = [&](const std::string& event) {
            if (event == "range-0") transport.set_line(*GetParam().after);
        };
    }
    install(new_release(), transport);
    expect_new_release();
    EXPECT_EQ(transport.requested, std::vector<std::string>{"data/pack.bin"});
    EXPECT_EQ(transport.ranges.size(), GetParam().ranges);
    const std::string log = read_bytes(state("patcher.log"));
    EXPECT_EQ(log.rfind("Transfert : 0 fichier(s) reconstruit(s), 1 entier(s) dont 1 par estimation ; aller-retour 100 ms",
                        0),
              0u)
        << log;
    EXPECT_TRUE(no_work_file(state("stage")));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineFavoursWhole,
    testing::Values(LineCase{"before_the_map", {0.1, 40e6}, std::nullopt, 0},
                    LineCase{"after_a_range", {0.1, 0.2e6}, LineFigures{0.1, 1e9}, 1}),
    [](const testing::TestParamInfo<LineCase>& case_info) { return std::string(case_info.param.name); });

// A cancellation while both ranges are in flight stops them; the work file goes, and the next
// run rebuilds the pack again.
TEST_F(PackUpdate, CancellationWithRangesInFlightStopsThemAll) {
    FakeTransport transport(new_pack_files);
    transport.serve_block_maps();
    transport.parallel = 6;
    transport.meet = 2;
    transport.hold = true;
    std::atomic<bool> cancel{false};
    transport.on_event = [&](const std::string& event) { cancel = cancel || event == "in-flight"; };
    EXPECT_EQ(error_message([&] { install(new_release(), transport, [&] { return cancel.load(); }); }),
              "Telechargement annule");
    expect_old_release();
    EXPECT_TRUE(no_work_file(state("stage")));

    FakeTransport next(new_pack_files);
    next.serve_block_maps();
    next.parallel = 6;
    install(new_release(), next);
    expect_new_release();
    EXPECT_EQ(next.requested, std::vector<std::string>{});
}

// A cancellation while the installed copy is scanned is seen at the scan's next read: the
// staging ends as cancelled before any range is planned, and nothing more is fetched.
TEST_F(PackUpdate, CancellationDuringTheScanEndsTheStaging) {
    FakeTransport transport(new_pack_files);
    transport.serve_block_maps();
    bool map_read = false;
    transport.on_event = [&](const std::string& event) { map_read = map_read || event == "map"; };
    // True from the second look after the map on: the scan reads 1 MiB at a time, so this
    // is its second read of the 2 MiB copy.
    int looks = 0;
    const auto cancelled = [&] { return map_read && ++looks >= 2; };
    std::vector<Progress> reports;
    EXPECT_EQ(error_message([&] {
                  install(new_release(), transport, cancelled,
                          [&](const Progress& report) { reports.push_back(report); });
              }),
              "Telechargement annule");
    expect_old_release();
    EXPECT_TRUE(map_read);
    EXPECT_EQ(transport.ranges, std::vector<ByteRange>{});
    EXPECT_EQ(transport.requested, std::vector<std::string>{});
    // The rebuild reports its total once the scan is over: it never got there.
    for (const Progress& report : reports) EXPECT_NE(report.text, "Telechargement : data/pack.bin");
    EXPECT_TRUE(no_work_file(state("stage")));
}

// Without maps the same update downloads the pack whole, as before.
TEST_F(PackUpdate, WithoutAMapThePackComesWhole) {
    FakeTransport transport(new_pack_files);
    Progress last;
    install(new_release(), transport, never, [&](const Progress& report) { last = report; });
    expect_new_release();
    EXPECT_EQ(transport.requested, std::vector<std::string>{"data/pack.bin"});
    EXPECT_EQ(last.total, new_pack.size());
    EXPECT_EQ(last.transferred, new_pack.size());
}

struct FallbackCase {
    const char* name;
    std::function<void(FakeTransport&)> serve;  // what the server offers beside the objects
    std::string logged;                         // the patcher log afterwards
    std::uint64_t map_received;                 // what arrived of the map, cut or not
};

void PrintTo(const FallbackCase& fallback, std::ostream* out) { *out << fallback.name; }

class PackFallback : public PackReleases, public testing::WithParamInterface<FallbackCase> {};

// Whatever stops the rebuild, the pack comes whole, and the log says which file and why, once:
// an installed copy with nothing of the new pack, or a map whose sums are all wrong, too. The
// update's line on its choices follows.
TEST_P(PackFallback, TheWholeDownloadFollowsAndTheLogSaysWhy) {
    FakeTransport transport(new_pack_files);
    GetParam().serve(transport);
    Progress last;
    install(new_release(), transport, never, [&](const Progress& report) { last = report; });
    expect_new_release();
    EXPECT_EQ(transport.requested, std::vector<std::string>{"data/pack.bin"});
    EXPECT_EQ(transport.ranges, std::vector<ByteRange>{});
    // "transferred" counts every byte that crossed the network, the map's included.
    EXPECT_EQ(last.transferred, GetParam().map_received + new_pack.size());
    const std::filesystem::path log = state("patcher.log");
    EXPECT_EQ(std::filesystem::exists(log) ? read_bytes(log) : "", GetParam().logged);
    EXPECT_TRUE(no_work_file(state("stage")));
}

const std::string new_pack_digest = sha256_hex(new_pack);
const std::string new_pack_map = block_map_bytes(testing_blocks::map_of(new_pack));

// The update's one line on its choices: the pack came whole, and the fake line measured nothing.
const std::string logged_choice =
    "Transfert : 0 fichier(s) reconstruit(s), 1 entier(s) dont 0 par estimation ; aller-retour non mesure, "
    "debit non mesure (pris a 2.0 Mo/s)\n";

// The log's line for the pack's rebuild given up for `why`.
std::string logged_fallback(const std::string& why) {
    return "Reconstruction abandonnee pour data/pack.bin : " + why + "\n" + logged_choice;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackFallback,
    testing::Values(FallbackCase{"no_map", [](FakeTransport&) {}, logged_fallback("Carte de blocs absente"), 0},
                    FallbackCase{"map_cut_short",
                                 [](FakeTransport& transport) {
                                     transport.serve_block_maps();
                                     transport.replace_block_map(new_pack_digest,
                                                                 new_pack_map.substr(0, new_pack_map.size() / 2));
                                 },
                                 logged_fallback("Carte de blocs invalide"), new_pack_map.size() / 2},
                    // The connection breaks in the map's body: what arrived crossed the network all the same.
                    FallbackCase{"map_broken_off",
                                 [](FakeTransport& transport) {
                                     transport.serve_block_maps();
                                     transport.cut_map_after(1000);
                                 },
                                 logged_fallback("Erreur HTTPS/TLS: 12030"), 1000},
                    FallbackCase{"ranges_refused",
                                 [](FakeTransport& transport) {
                                     transport.serve_block_maps();
                                     transport.refuse_ranges = true;
                                 },
                                 logged_fallback("Plage refusee par le serveur"), new_pack_map.size()},
                    // The map of the installed pack under the new pack's name: every block is found, and
                    // the copy fails its digest.
                    FallbackCase{"map_that_lies",
                                 [](FakeTransport& transport) {
                                     transport.serve_block_maps();
                                     transport.replace_block_map(new_pack_digest,
                                                                 block_map_bytes(testing_blocks::map_of(old_pack)));
                                 },
                                 logged_fallback("Integrite du telechargement invalide"), new_pack_map.size()},
                    FallbackCase{"nothing_in_common",
                                 [](FakeTransport& transport) {
                                     transport.serve_block_maps();
                                     transport.replace_block_map(new_pack_digest,
                                                                 block_map_bytes(testing_blocks::map_of(
                                                                     testing_blocks::noise(new_pack.size(), 77))));
                                 },
                                 logged_fallback("Aucun bloc de la carte dans la copie installee"),
                                 new_pack_map.size()},
                    FallbackCase{"map_with_wrong_sums",
                                 [](FakeTransport& transport) {
                                     BlockMap wrong = testing_blocks::map_of(new_pack);
                                     for (BlockSum& sum : wrong.blocks) sum.strong[0] ^= 1;
                                     transport.serve_block_maps();
                                     transport.replace_block_map(new_pack_digest, block_map_bytes(wrong));
                                 },
                                 logged_fallback("Aucun bloc de la carte dans la copie installee"),
                                 new_pack_map.size()}),
    testing_blocks::CaseName{});

// Two large packs changed: with connections to spare and nothing timed yet, the first comes
// whole, in parts side by side on the connections the other leaves over (so that the line's
// figure for several connections is measured), while the other is rebuilt.
const std::string old_second_pack = testing_blocks::noise(2 * 1048576 + 333, 9);
const Files old_two_packs = {{"metin2client.exe", "client"}, {"data/a.bin", old_pack}, {"data/b.bin", old_second_pack}};
const Files new_two_packs = {
    {"metin2client.exe", "client"}, {"data/a.bin", new_pack}, {"data/b.bin", changed_pack(old_second_pack)}};

using TwoPackUpdate = ReleasePairOf<old_two_packs, new_two_packs>;

TEST_F(TwoPackUpdate, TheFirstComesWholeInPartsBesideTheRebuild) {
    FakeTransport transport(new_two_packs);
    transport.serve_block_maps();
    transport.parallel = 6;
    Progress last;
    install(new_release(), transport, never, [&](const Progress& report) { last = report; });
    expect_new_release();
    EXPECT_EQ(transport.requested, std::vector<std::string>{});
    // Six connections for two entries: three each, and the first's three for its parts, which
    // tile the whole object.
    std::vector<ByteRange> first_pack;
    for (const ByteRange& range : transport.ranges) {
        if (range.length >= 1048576 / 2) first_pack.push_back(range);
    }
    std::sort(first_pack.begin(), first_pack.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    ASSERT_EQ(first_pack.size(), 3u);
    std::uint64_t end = 0;
    for (const ByteRange& range : first_pack) {
        EXPECT_EQ(range.start, end);
        end = range.start + range.length;
    }
    EXPECT_EQ(end, new_pack.size());
    EXPECT_EQ(transport.ranges.size(), 3u + 2u);  // the second pack's two changed places
    EXPECT_EQ(last.done, last.total);
    const std::string log = read_bytes(state("patcher.log"));
    EXPECT_EQ(log.rfind("Transfert : 1 fichier(s) reconstruit(s), 0 entier(s) dont 0 par estimation", 0), 0u) << log;
    EXPECT_TRUE(no_work_file(state("stage")));
}

// A server that ignores Range: the parts give way to the whole download, and the log says so.
TEST_F(TwoPackUpdate, RefusedPartsGiveWayToTheWholeDownload) {
    FakeTransport transport(new_two_packs);
    transport.serve_block_maps();
    transport.refuse_ranges = true;
    transport.parallel = 6;
    install(new_release(), transport);
    expect_new_release();
    std::vector<std::string> requested = transport.requested;
    std::sort(requested.begin(), requested.end());
    EXPECT_EQ(requested, (std::vector<std::string>{"data/a.bin", "data/b.bin"}));
    const std::string log = read_bytes(state("patcher.log"));
    EXPECT_NE(log.find("Telechargement en parties abandonne pour data/a.bin : Plage refusee par le serveur\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(no_work_file(state("stage")));
}

}  // namespace
}  // namespace valmorine::test
