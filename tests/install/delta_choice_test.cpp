// The estimate that decides between a rebuild from the installed copy and the whole object,
// on lines like the players': what each costs, and which is chosen before the map and after
// the scan.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "install/delta_choice.h"

namespace valmorine::test {
namespace {

constexpr std::uint64_t mib = 1048576;

struct ChoiceCase {
    const char* name;
    LineFigures line;
    std::uint64_t object_size;
    std::uint64_t map_bytes;
    RebuildWork rest;  // what the scan left to fetch
    bool tried;        // rebuild_may_win
    bool kept;         // rebuild_still_wins
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class Choice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, RebuildsOnlyWhereItIsExpectedToEndFirst) {
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(rebuild_may_win(c.line, c.object_size, c.object_size, c.map_bytes, c.rest.sharing), c.tried);
    EXPECT_EQ(rebuild_still_wins(c.line, c.object_size, c.rest), c.kept);
}

// A 256 MiB pack changed in 41 places (3.7 MB to fetch), an 8 MiB pack changed in 40 places
// (1 MB in 40 ranges), and a 2 MiB file with one change.
const RebuildWork big_pack_rest{3700000, 41, 1, 0, 256 * mib - 3700000};
const RebuildWork pack_rest{1000000, 40, 1, 0, 8 * mib - 1000000};
const RebuildWork pack_rest_parallel{1000000, 40, 6, 0, 8 * mib - 1000000};
const RebuildWork small_rest{20000, 1, 1, 0, 2 * mib - 20000};
// Five such packs at once, the line known from short bodies only (what the whole line brings).
const RebuildWork five_packs_rest{1000000, 40, 1, 0, 8 * mib - 1000000, 5};
// What the line bench's update left to fetch of each of its five packs: 1 MiB in 38 ranges.
const RebuildWork bench_pack_rest{mib, 38, 1, 0, 7 * mib, 5};

INSTANTIATE_TEST_SUITE_P(
    Lines, Choice,
    testing::Values(
        // Nothing measured yet (a fake server, or no request timed): the rebuild is tried, as
        // before the estimate.
        ChoiceCase{"unmeasured", {}, 8 * mib, 10264, pack_rest, true, true},
        // Loopback: requests cost nothing, and copying beats receiving a large object.
        ChoiceCase{"loopback_big_pack", {0.002, 60e6}, 256 * mib, 327704, big_pack_rest, true, true},
        // 50 ms and 10 MB/s shared by six connections: a connection brings 1.7 MB/s, each
        // request costs two round trips; forty ranges still cost less than 8 MiB.
        ChoiceCase{"50ms_10MBps_pack", {0.1, 1.7e6}, 8 * mib, 10264, pack_rest, true, true},
        // 50 ms without a rate cap: forty requests one after another take longer than the
        // whole object; six at a time too.
        ChoiceCase{"50ms_unlimited_pack", {0.1, 40e6}, 8 * mib, 10264, pack_rest, true, false},
        ChoiceCase{"50ms_unlimited_pack_parallel", {0.1, 40e6}, 8 * mib, 10264, pack_rest_parallel, true, false},
        // A 2 MiB file on that line: not even the map and one range win, so no map is asked
        // (once the map is in, one range would have been worth it).
        ChoiceCase{"50ms_unlimited_small", {0.1, 40e6}, 2 * mib, 2584, small_rest, false, true},
        // 150 ms and 2 MB/s: every byte saved counts.
        ChoiceCase{"150ms_2MBps_pack", {0.3, 0.33e6}, 8 * mib, 10264, pack_rest, true, true},
        // Known from short bodies: 10 MB/s for the whole line is 2 MB/s for each of five whole
        // downloads, and forty requests of 63 ms win; 63 MB/s is 12.6 MB/s each, and they lose.
        ChoiceCase{"whole_line_10MBps_five_packs", {0.063, 10e6, true}, 8 * mib, 10264, five_packs_rest, true, true},
        ChoiceCase{"whole_line_unlimited_five_packs", {0.053, 63e6, true}, 8 * mib, 10264, five_packs_rest, true,
                   false},
        // What the line bench's update measured at 50 ms and 10 MB/s, from its maps and ranges
        // only (no body long enough to be timed): 54 ms, 5.0 MB/s for the line. The rebuild
        // is expected to end first (it took 0.56 of the whole update there).
        ChoiceCase{"bench_50ms_10MBps_five_packs", {0.054, 5.0e6, true}, 8 * mib, 10264, bench_pack_rest, true,
                   true},
        // The same line once one pack has come whole first (per connection, 10 MB/s): the
        // rebuild still wins, as it must there.
        ChoiceCase{"bench_50ms_10MBps_after_whole_pack", {0.054, 10.0e6}, 8 * mib, 10264, bench_pack_rest, true,
                   true},
        // 50 ms without a cap once a whole pack has been timed (some 40 MB/s a connection):
        // 38 requests of 54 ms lose against 8 MiB at a fifth of that.
        ChoiceCase{"bench_50ms_unlimited_after_whole_pack", {0.052, 40.0e6}, 8 * mib, 10264, bench_pack_rest, true,
                   false},
        // 10 ms and 100 MB/s once a pack has come whole on one connection: 51.5 MB/s, which
        // shared by five (10 MB/s each) keeps 38 requests of 13 ms, while five whole downloads
        // side by side each got 21.4 MB/s there (107 together): one connection under Wine does
        // not fill that line, and its figure alone cannot tell.
        ChoiceCase{"bench_10ms_100MBps_one_connection", {0.013, 51.5e6}, 8 * mib, 10264, bench_pack_rest, true,
                   true},
        // The same pack in two parts side by side (logged: "aller-retour 13 ms, 41.3 Mo/s par
        // connexion, 83.5 Mo/s pour 2 ensemble"): 16.7 MB/s for each of five whole downloads,
        // and the 38 requests lose.
        ChoiceCase{"bench_10ms_100MBps_two_together", {0.013, 41.3e6, false, 83.5e6, 2}, 8 * mib, 10264,
                   bench_pack_rest, true, false},
        // At 50 ms and 10 MB/s two parts bring the cap between them ("aller-retour 55 ms,
        // 5.8 Mo/s par connexion, 8.7 Mo/s pour 2 ensemble"), 1.7 MB/s for each of five: the
        // rebuild still wins by far.
        ChoiceCase{"bench_50ms_10MBps_two_together", {0.055, 5.8e6, false, 8.7e6, 2}, 8 * mib, 10264,
                   bench_pack_rest, true, true},
        // A request time without any body timed yet: the throughput is taken as a player's
        // (2 MB/s), at which forty requests one after another cost more than the 8 MiB.
        ChoiceCase{"request_time_only", {0.1, std::nullopt}, 8 * mib, 10264, pack_rest, true, false}),
    [](const testing::TestParamInfo<ChoiceCase>& case_info) { return std::string(case_info.param.name); });

struct WholeFirstCase {
    const char* name;
    std::size_t candidates;
    LineFigures line;
    bool whole_first;
};

void PrintTo(const WholeFirstCase& c, std::ostream* out) { *out << c.name; }

class WholeFirst : public testing::TestWithParam<WholeFirstCase> {};

TEST_P(WholeFirst, TimesTheLineOnlyWithSeveralCandidatesAndNoTimedBody) {
    const WholeFirstCase& c = GetParam();
    EXPECT_EQ(fetch_one_whole_first(c.candidates, c.line), c.whole_first);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WholeFirst,
    testing::Values(
        // The line bench's update of five packs: nothing measured before it starts, or only
        // the short bodies of the manifest (5.0 MB/s for the line at 50 ms / 10 MB/s, 7.0 at
        // 50 ms without a cap, 9.8 at 10 ms / 100 MB/s: the same reading for lines 10 times
        // apart).
        WholeFirstCase{"bench_five_packs_unmeasured", 5, {}, true},
        WholeFirstCase{"bench_five_packs_request_time_only", 5, {0.054, std::nullopt}, true},
        WholeFirstCase{"bench_50ms_10MBps_short_bodies", 5, {0.054, 5.0e6, true}, true},
        WholeFirstCase{"bench_10ms_100MBps_short_bodies", 5, {0.013, 9.8e6, true}, true},
        WholeFirstCase{"two_packs", 2, {0.052, 7.0e6, true}, true},
        // One candidate: fetching it whole to learn the line would decide nothing else.
        WholeFirstCase{"single_pack", 1, {0.054, 5.0e6, true}, false},
        WholeFirstCase{"single_pack_unmeasured", 1, {}, false},
        WholeFirstCase{"no_candidate", 0, {}, false},
        // A body already timed (an earlier whole download of the same update) tells the line.
        WholeFirstCase{"timed_body", 5, {0.052, 40.0e6}, false}),
    [](const testing::TestParamInfo<WholeFirstCase>& case_info) { return std::string(case_info.param.name); });

// The one fetched whole first: a long first part and, beside it, parts just long enough to be
// seen flowing together.
struct PartsCase {
    const char* name;
    std::uint64_t size;
    unsigned connections;
    std::vector<ByteRange> parts;
};

void PrintTo(const PartsCase& c, std::ostream* out) { *out << c.name; }

class WholeFirstParts : public testing::TestWithParam<PartsCase> {};

TEST_P(WholeFirstParts, TileTheObjectWithShortPartsAtItsEnd) {
    EXPECT_EQ(whole_first_parts(GetParam().size, GetParam().connections), GetParam().parts);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WholeFirstParts,
    testing::Values(
        // The line bench's pack on the connection the other four leave over.
        PartsCase{"pack_two_connections", 8 * mib, 2, {{0, 7 * mib}, {7 * mib, mib}}},
        PartsCase{"pack_three_connections", 8 * mib, 3, {{0, 6 * mib}, {6 * mib, mib}, {7 * mib, mib}}},
        // Smaller than three parts of 1 MiB: equal shares, the first keeping the rest.
        PartsCase{"small_pack", 3 * mib - 2, 3, {{0, mib}, {mib, mib - 1}, {2 * mib - 1, mib - 1}}},
        PartsCase{"one_connection", 8 * mib, 1, {{0, 8 * mib}}},
        // Parts under half a MiB would end before they were weighed.
        PartsCase{"too_small", mib - 1, 2, {{0, mib - 1}}}),
    [](const testing::TestParamInfo<PartsCase>& case_info) { return std::string(case_info.param.name); });

TEST(ChoiceCosts, AddRequestsInRoundsAndBytesAtTheLinesSpeed) {
    const LineFigures line{0.05, 1e6};
    EXPECT_DOUBLE_EQ(whole_seconds(line, 2000000), 0.05 + 2.0);
    // 13 requests 6 at a time: 3 rounds.
    EXPECT_DOUBLE_EQ(rebuild_seconds(line, RebuildWork{500000, 13, 6, 0, 0}), 3 * 0.05 + 0.5);
    EXPECT_DOUBLE_EQ(rebuild_seconds(line, RebuildWork{0, 0, 1, 300000000, 150000000}), 1.0 + 1.0);
}

// Transfers side by side share what several connections were seen to bring together, each no
// more than one connection's figure; without that reading, one connection's figure.
TEST(ChoiceCosts, SharingTakesWhatConnectionsBroughtTogether) {
    const LineFigures together{0.05, 40e6, false, 60e6, 2};
    EXPECT_DOUBLE_EQ(whole_seconds(together, 12000000, 1), 0.05 + 0.3);
    EXPECT_DOUBLE_EQ(whole_seconds(together, 12000000, 2), 0.05 + 0.4);  // 30 MB/s each
    EXPECT_DOUBLE_EQ(whole_seconds(together, 12000000, 5), 0.05 + 1.0);  // 12 MB/s each
    // Two that brought less than one alone: the line brings at least that one.
    EXPECT_DOUBLE_EQ(whole_seconds(LineFigures{0.05, 40e6, false, 30e6, 2}, 12000000, 2), 0.05 + 0.6);
    EXPECT_DOUBLE_EQ(whole_seconds(LineFigures{0.05, 40e6}, 12000000, 2), 0.05 + 0.6);
    // The gap between ranges grows with what a transfer gets.
    EXPECT_EQ(join_gap_for(together, 5, 65536), 600000u);
}

// Ranges closer than what a transfer brings in one request's time are fetched as one.
TEST(ChoiceJoinGap, IsTheBandwidthDelayProductWithinBounds) {
    EXPECT_EQ(join_gap_for(LineFigures{}, 1, 65536), 65536u);
    EXPECT_EQ(join_gap_for(LineFigures{0.05, std::nullopt}, 1, 65536), 65536u);
    EXPECT_EQ(join_gap_for(LineFigures{0.001, 60e6}, 1, 65536), 65536u);   // loopback: the floor
    EXPECT_EQ(join_gap_for(LineFigures{0.05, 2e6}, 1, 65536), 100000u);     // 50 ms at 2 MB/s
    EXPECT_EQ(join_gap_for(LineFigures{0.05, 10e6, true}, 5, 65536), 100000u);  // the line shared by five
    EXPECT_EQ(join_gap_for(LineFigures{0.15, 100e6}, 1, 65536), 4194304u);  // the ceiling
}

TEST(ChoiceLog, SaysWhatWasMeasured) {
    EXPECT_EQ(describe_line(LineFigures{0.1044, 1.74e6}), "aller-retour 104 ms, 1.7 Mo/s par connexion");
    EXPECT_EQ(describe_line(LineFigures{}), "aller-retour non mesure, debit non mesure (pris a 2.0 Mo/s)");
    EXPECT_EQ(describe_line(LineFigures{0.05, 10e6, true}), "aller-retour 50 ms, 10.0 Mo/s pour la ligne");
    EXPECT_EQ(describe_line(LineFigures{0.013, 45e6, false, 90.24e6, 2}),
              "aller-retour 13 ms, 45.0 Mo/s par connexion, 90.2 Mo/s pour 2 ensemble");
}

}  // namespace
}  // namespace valmorine::test
