/*
 * Checks how a block map of a new object, matched against an old file, becomes a plan of copies
 * and fetched ranges. Each planning case builds both from small named blocks, runs the matching
 * and the planner, compares the plan with the expected one, then follows its pieces to rebuild the
 * object. Separate tests pin the size limits for trying a delta and for giving up a scan.
 */
#include "install/delta_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/block_sums.h"

namespace valmorine {
namespace {

using namespace testing_blocks;

const std::string a = block(1), b = block(2), c = block(3), d = block(4), e = block(5), f = block(6);
// x and y appear only in new objects, so they always have to be fetched; tail is 700 bytes, to
// give an object a short last block.
const std::string g = block(10), x = block(7), y = block(8), tail = block(9, 700);

DeltaPiece copy(std::uint64_t from, std::uint64_t length) { return {false, length, from, 0}; }
// A fetched piece names its range by index in the plan's list, not by offset; its old offset stays
// 0.
DeltaPiece fetch(std::size_t range, std::uint64_t length) { return {true, length, 0, range}; }

struct PlanCase {
    const char* name;
    std::string object;
    std::string old;
    std::vector<ByteRange> ranges;
    // In the order of the new object, since the rebuild appends them one after another.
    std::vector<DeltaPiece> pieces;
};

void PrintTo(const PlanCase& plan_case, std::ostream* out) { *out << plan_case.name; }

class DeltaPlanning : public testing::TestWithParam<PlanCase> {};

TEST_P(DeltaPlanning, CopiesWhatTheOldFileHoldsAndFetchesTheRest) {
    const PlanCase& plan_case = GetParam();
    const BlockMap map = map_of(plan_case.object);
    const DeltaPlan plan = plan_delta(map, match_blocks(map, reader_of(plan_case.old)));
    EXPECT_EQ(plan.ranges, plan_case.ranges);
    EXPECT_EQ(plan.pieces, plan_case.pieces);
    EXPECT_EQ(plan.fetch_bytes, range_bytes(plan_case.ranges));

    // Following the pieces rebuilds the object exactly.
    std::string rebuilt;
    for (const DeltaPiece& piece : plan.pieces) {
        // A fetched piece is read from the start of its range, so one piece has to cover the whole
        // range.
        rebuilt += piece.fetched ? plan_case.object.substr(plan.ranges.at(piece.range).start, piece.length)
                                 : plan_case.old.substr(piece.old_offset, piece.length);
    }
    EXPECT_EQ(rebuilt, plan_case.object);
}

// Five found blocks between two missing ones: more than the gap that is worth fetching.
const std::string gap_of_five = a + x + b + c + d + e + f + y + g;

// Neighbouring blocks merge only if they also follow each other in the old file: for a + a + b
// over a + b, the first a is copied alone, then a and b together from 0. In the joined case, x at
// B and y at 3 * B become one range of 3 * B, so the b between them is fetched although the old
// file has it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaPlanning,
    testing::Values(
        PlanCase{"unchanged", a + b + c + tail, a + b + c + tail, {}, {copy(0, 3 * B + 700)}},
        PlanCase{"rewritten", a + b + tail, c + d, {{0, 2 * B + 700}}, {fetch(0, 2 * B + 700)}},
        PlanCase{"one block changed", a + x + c, a + b + c, {{B, B}}, {copy(0, B), fetch(0, B), copy(2 * B, B)}},
        PlanCase{"shifted by an insertion",
                 a + b + c + tail,
                 std::string(100, 'i') + a + b + c + tail,
                 {},
                 {copy(100, 3 * B + 700)}},
        PlanCase{"moved blocks", a + b + c, c + a + b, {}, {copy(B, 2 * B), copy(0, B)}},
        PlanCase{"repeated block", a + a + b, a + b, {}, {copy(0, B), copy(0, 2 * B)}},
        PlanCase{"near ranges joined over a found block",
                 a + x + b + y + c,
                 a + b + c,
                 {{B, 3 * B}},
                 {copy(0, B), fetch(0, 3 * B), copy(2 * B, B)}},
        PlanCase{"far ranges kept apart",
                 gap_of_five,
                 a + b + c + d + e + f + g,
                 {{B, B}, {7 * B, B}},
                 {copy(0, B), fetch(0, B), copy(B, 5 * B), fetch(1, B), copy(6 * B, B)}},
        PlanCase{"short last block missing", a + b + tail, a + b, {{2 * B, 700}}, {copy(0, 2 * B), fetch(0, 700)}},
        PlanCase{"empty object", "", a, {}, {}}),
    testing_blocks::CaseName{});

TEST(DeltaWanted, OnlyLargeObjectsWithALargeOldFile) {
    constexpr std::uint64_t MiB = 1048576;
    EXPECT_TRUE(delta_wanted(MiB, MiB));
    EXPECT_TRUE(delta_wanted(300 * MiB, 2 * MiB));
    EXPECT_FALSE(delta_wanted(MiB - 1, 5 * MiB));
    // Both sizes have to reach 1 MiB, and a missing old file rules the delta out.
    EXPECT_FALSE(delta_wanted(5 * MiB, MiB - 1));
    EXPECT_FALSE(delta_wanted(5 * MiB, std::nullopt));
    EXPECT_FALSE(delta_wanted(block_map_max_object_size + 1, 5 * MiB));
}

TEST(DeltaScanGiveUp, AnEighthOfTheOldFileAndAtLeast16MiB) {
    constexpr std::uint64_t MiB = 1048576;
    EXPECT_EQ(delta_scan_give_up(MiB), 16 * MiB);
    // An eighth of 128 MiB is exactly the 16 MiB floor; above that the eighth takes over, as 256
    // MiB gives 32.
    EXPECT_EQ(delta_scan_give_up(128 * MiB), 16 * MiB);
    EXPECT_EQ(delta_scan_give_up(256 * MiB), 32 * MiB);
    EXPECT_EQ(delta_scan_give_up(4096 * MiB), 512 * MiB);
}

}  // namespace
}  // namespace valmorine
