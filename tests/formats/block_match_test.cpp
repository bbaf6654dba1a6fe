#include "formats/block_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "block_sums.h"

namespace valmorine {
namespace {

using namespace testing_blocks;

struct MatchCase {
    const char* name;
    std::string object;  // the new file
    std::string old;     // the copy the player has
    std::vector<std::uint64_t> missing;
};

void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.name; }

class BlockMatching : public testing::TestWithParam<MatchCase> {};

TEST_P(BlockMatching, FindsEveryBlockTheOldFileHolds) {
    const MatchCase& match = GetParam();
    const BlockMap map = map_of(match.object);
    const std::vector<std::uint64_t> sources = match_blocks(map, reader_of(match.old, 4093));
    ASSERT_EQ(sources.size(), map.blocks.size());
    std::vector<std::uint64_t> missing;
    for (std::uint64_t i = 0; i < sources.size(); ++i) {
        if (sources[i] == block_missing) {
            missing.push_back(i);
            continue;
        }
        const std::uint32_t length = block_length(map, i);
        ASSERT_LE(sources[i] + length, match.old.size()) << "block " << i;
        EXPECT_EQ(match.old.substr(sources[i], length), match.object.substr(i * B, length)) << "block " << i;
    }
    EXPECT_EQ(missing, match.missing);
}

const std::string a = block(1), b = block(2), c = block(3), d = block(4), e = block(5);
const std::string tail = block(6, 700);

std::string big_object() { return noise(3 * 1048576 + 123, 77); }

// The big object with a few blocks' worth of bytes changed and an insertion near the start:
// the insertion shifts every later block, and the scan crosses its read buffer several times.
std::string big_old() {
    std::string old = big_object();
    for (const std::size_t at : {std::size_t{40 * B + 5}, std::size_t{100 * B + 9}, std::size_t{150 * B}}) {
        old[at] = static_cast<char>(old[at] ^ 0x5a);
    }
    old.insert(10 * B + 3, "inserted bytes");
    return old;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockMatching,
    testing::Values(
        MatchCase{"identical", a + b + c, a + b + c, {}}, MatchCase{"one block changed", a + b + c, a + d + c, {1}},
        MatchCase{"shifted by an insertion", a + b + c, "xyz" + a + b + c, {}},
        MatchCase{"shifted by a removal", a + b + c, a.substr(5) + b + c, {0}},
        MatchCase{"blocks moved around", a + b + c + d, d + c + "?" + b + a, {}},
        MatchCase{"repeated block in the new file", a + b + a + b, a + b, {}},
        MatchCase{"repeated block in the old file", a + b, a + a + b + b, {}},
        MatchCase{"last short block at the old end", a + b + tail, "123" + b + a + tail, {}},
        MatchCase{"last short block after a match", a + tail, a + tail + "trailing", {}},
        MatchCase{"last short block changed", a + tail, a + block(7, 700), {1}}, MatchCase{"empty file", "", a, {}},
        MatchCase{"empty old file", a + b, "", {0, 1}}, MatchCase{"one short block", tail, "x" + tail, {}},
        MatchCase{"one short block, old shorter", tail, tail.substr(1), {0}}, MatchCase{"one full block", a, b + a, {}},
        MatchCase{"old shorter than a block", a + b, tail, {0, 1}},
        MatchCase{"big file, scattered changes and a shift", big_object(), big_old(), {10, 40, 100, 150}}),
    testing_blocks::CaseName{});

TEST(BlockMatching, StrongSumDecidesOnAWeakCollision) {
    // +1, -2, +1 on three neighbouring bytes keeps both halves of the weak sum: the block
    // differs from the map's only where the weak sum cannot see it.
    std::string changed = a;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(changed[i]); };
    std::size_t i = 0;
    while (byte(i) == 255 || byte(i + 1) < 2 || byte(i + 2) == 255) ++i;
    changed[i] = static_cast<char>(byte(i) + 1);
    changed[i + 1] = static_cast<char>(byte(i + 1) - 2);
    changed[i + 2] = static_cast<char>(byte(i + 2) + 1);
    ASSERT_EQ(weak_sum(changed), weak_sum(a));
    const std::vector<std::uint64_t> sources = match_blocks(map_of(a), reader_of(changed));
    EXPECT_EQ(sources, std::vector<std::uint64_t>{block_missing});
}

TEST(BlockMatching, MapCollidingEverywhereCostsAtMostTheObjectsSizeInHashing) {
    // Every block of the map has the weak sum of a block of zeros and a strong sum that no
    // block of zeros has: each position of a run of zeros is a weak match the strong sum refuses.
    BlockMap map = map_of(a + b + c + d);
    const std::string zeros(B, '\0');
    for (BlockSum& sum : map.blocks) sum.weak = weak_sum(zeros);
    const std::string old(4 * 1048576, '\0');
    std::size_t hashed = 0;
    const std::vector<std::uint64_t> sources = match_blocks_with(map, reader_of(old), [&](std::string_view bytes) {
        ++hashed;
        return block_strong_sum(bytes);
    });
    EXPECT_EQ(sources, std::vector<std::uint64_t>(4, block_missing));
    EXPECT_LE(hashed, map.blocks.size());
}

TEST(BlockMatching, GivesUpOnlyWhenNothingWasFoundBeforeTheLimit) {
    // Two blocks of the object behind 2 MiB of bytes it does not hold, or one of them in front.
    const std::string object = a + b;
    const std::string unrelated = noise(2 * 1048576, 99);
    struct Case {
        const char* name;
        std::string old;
        std::uint64_t give_up_after;
        std::vector<std::uint64_t> sources;
    };
    const std::uint64_t behind = unrelated.size();
    const Case cases[] = {
        {"never gives up", unrelated + a + b, 0, {behind, behind + B}},
        {"nothing in the first MiB", unrelated + a + b, 1048576, {block_missing, block_missing}},
        {"limit beyond the match", unrelated + a + b, behind + B, {behind, behind + B}},
        {"a block found early keeps it going", a + unrelated + b, 1048576, {0, B + behind}},
    };
    for (const Case& scan : cases) {
        EXPECT_EQ(match_blocks(map_of(object), reader_of(scan.old, 4093), scan.give_up_after), scan.sources)
            << scan.name;
    }
}

struct RangeCase {
    const char* name;
    std::vector<bool> missing;  // per block; the object is blocks × 100 bytes plus 40 more
    std::uint64_t join_gap;
    std::size_t max_ranges;
    std::vector<ByteRange> ranges;
};

void PrintTo(const RangeCase& range, std::ostream* out) { *out << range.name; }

class FetchRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(FetchRanges, JoinsNeighboursAndBoundsTheRequests) {
    const RangeCase& range = GetParam();
    BlockMap map;
    map.block_size = 100;
    map.object_size = (range.missing.size() - 1) * 100 + 40;
    map.blocks.resize(range.missing.size());
    std::vector<std::uint64_t> sources;
    for (const bool m : range.missing) sources.push_back(m ? block_missing : 0);
    EXPECT_EQ(fetch_ranges(map, sources, range.join_gap, range.max_ranges), range.ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchRanges,
    testing::Values(
        RangeCase{"nothing missing", {false, false, false}, 0, 8, {}},
        RangeCase{"all missing", {true, true, true}, 0, 8, {{0, 240}}},
        RangeCase{"last short block", {false, false, true}, 0, 8, {{200, 40}}},
        RangeCase{"apart", {true, false, true}, 0, 8, {{0, 100}, {200, 40}}},
        RangeCase{"gap joined", {true, false, true}, 100, 8, {{0, 240}}},
        RangeCase{"gap too wide", {true, false, false, true}, 100, 8, {{0, 100}, {300, 40}}},
        RangeCase{
            "bounded: smallest gap joined", {true, false, false, true, false, true}, 0, 2, {{0, 100}, {300, 240}}},
        RangeCase{"bounded to one", {true, false, true, false, true}, 0, 1, {{0, 440}}},
        RangeCase{"zero bound means one", {true, false, true}, 0, 0, {{0, 240}}}),
    testing_blocks::CaseName{});

}  // namespace
}  // namespace valmorine
