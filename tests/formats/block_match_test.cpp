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
    // Indexes of the blocks expected to have no source, in ascending order.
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
// At 700 bytes this can only be the last block of an object, because the blocks before it are
// full.
const std::string tail = block(6, 700);

// 192 full blocks and a last one of 123 bytes.
std::string big_object() { return noise(3 * 1048576 + 123, 77); }

// The big object with a few blocks' worth of bytes changed and an insertion near the start:
// the insertion shifts every later block, and the scan crosses its read buffer several times.
std::string big_old() {
    std::string old = big_object();
    // These offsets fall in blocks 40, 100 and 150. The XOR value is not zero, so each byte really
    // changes.
    for (const std::size_t at : {std::size_t{40 * B + 5}, std::size_t{100 * B + 9}, std::size_t{150 * B}}) {
        old[at] = static_cast<char>(old[at] ^ 0x5a);
    }
    // Comes last, so that the offsets above still count from the object's own start. It splits
    // block 10 and moves the later blocks by 14 bytes, which leaves 10, 40, 100 and 150 missing.
    old.insert(10 * B + 3, "inserted bytes");
    return old;
}

// One old block may serve several new ones: a + b is enough for a + b + a + b. In "shifted by a
// removal" block 0 has lost 5 bytes and is missing, while b is still found at 16379. A 700-byte
// block cannot be found in 699 bytes.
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

// Runs of equal bytes and repeated blocks, as padded packs hold them, and maps that make
// every block alike: each block where the first window of its bytes lies in the old file.
struct ScanCase {
    const char* name;
    std::string object;  // the new file, mapped honestly unless `alike` says otherwise
    std::string old;
    std::vector<std::uint64_t> sources;
    std::size_t most_hashed;  // strong sums the scan may compute
    bool alike = false;       // every block of the map declared a block of zeros
};

void PrintTo(const ScanCase& scan, std::ostream* out) { *out << scan.name; }

class BlockScan : public testing::TestWithParam<ScanCase> {};

TEST_P(BlockScan, FindsEachBlockAtTheFirstPlaceThatHoldsIt) {
    const ScanCase& scan = GetParam();
    BlockMap map = map_of(scan.object);
    if (scan.alike) {
        const std::string zeros(B, '\0');
        for (BlockSum& sum : map.blocks) sum = BlockSum{weak_sum(zeros), block_strong_sum(zeros)};
    }
    std::size_t hashed = 0;
    const std::vector<std::uint64_t> sources = match_blocks_with(map, reader_of(scan.old, 4093), [&](std::string_view bytes) {
        ++hashed;
        return block_strong_sum(bytes);
    });
    EXPECT_EQ(sources, scan.sources);
    EXPECT_LE(hashed, scan.most_hashed);
}

const std::string z(B, '\0');
std::string zeros(std::size_t n) { return std::string(n, '\0'); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockScan,
    testing::Values(
        // The zero blocks are found at the first run's start; the rest of the run, and the
        // later runs, roll through to the next blocks.
        ScanCase{"zero runs between blocks", a + z + z + b + z + c, a + zeros(4 * B + 17) + b + "pad" + zeros(3 * B) + c,
                 {0, B, B, 5 * B + 17, B, 9 * B + 20}, 4},
        ScanCase{"zero blocks behind a long run", z + z + z + a, zeros(64 * B + 5) + a, {0, 0, 0, 64 * B + 5}, 2},
        ScanCase{"zero blocks the old file lacks", a + z + b, a + zeros(B - 1) + "x" + b, {0, block_missing, 2 * B}, 2},
        ScanCase{"a short last block of zeros", z + z + zeros(700), zeros(10 * B), {0, 0, 0}, 2},
        ScanCase{"repeated blocks", a + b + a + a + b + c + a, c + b + a, {2 * B, B, 2 * B, 2 * B, B, 0, 2 * B}, 3},
        ScanCase{"repeated blocks, repeated in the old file too", a + a + b + b + a, b + b + a + a + b,
                 {2 * B, 2 * B, 0, 0, 2 * B}, 2},
        ScanCase{"every block declared alike", a + b + c + d, a + zeros(2 * B + 3), {B, B, B, B}, 1, true},
        ScanCase{"every block declared alike, the old file without it", a + b + c + d, a + b + zeros(B - 1),
                 std::vector<std::uint64_t>(4, block_missing), 0, true}),
    testing_blocks::CaseName{});

// What the scan does, measured by how often it asks whether to stop: it asks after a fixed
// amount of work (bytes rolled, hashed, and steps through its index).
std::size_t questions_asked(const BlockMap& map, const std::string& old) {
    std::size_t asked = 0;
    match_blocks(map, reader_of(old), 0, [&] {
        ++asked;
        return false;
    });
    return asked;
}

TEST(BlockScan, RunsOfZerosCostNoMoreThanChangedBytesOnceTheirBlocksAreFound) {
    // A padded pack's new release: 64 blocks of zeros among others. Before found blocks left
    // the index, each byte of a later run of zeros looked at all 64 again.
    std::string object;
    for (unsigned i = 0; i < 64; ++i) object += block(100 + i) + z;
    const std::string old_zeros = object + zeros(8 * 1048576);
    const std::string old_noise = object + noise(8 * 1048576, 55);
    // One block the old file lacks keeps the scans going to the end.
    const BlockMap map = map_of(object + e);
    const std::size_t over_zeros = questions_asked(map, old_zeros);
    const std::size_t over_noise = questions_asked(map, old_noise);
    EXPECT_GT(over_noise, 8U);
    EXPECT_LE(over_zeros, over_noise + over_noise / 4);
}

TEST(BlockScan, EndsOnceEveryBlockIsFound) {
    std::size_t reads = 0;
    const std::string old = a + b + noise(8 * 1048576, 6);
    const ReadFunction counted = [&, read = reader_of(old, 65536)](char* buffer, std::size_t capacity) {
        ++reads;
        return read(buffer, capacity);
    };
    EXPECT_EQ(match_blocks(map_of(b + a), counted), (std::vector<std::uint64_t>{B, 0}));
    EXPECT_LE(reads, 1048576 / 65536 + 2);
}

TEST(BlockScan, StopsSoonAfterTheCancellation) {
    // Long scans of two kinds: rolling through 4 MiB of changed bytes with the sought block
    // 700 KiB into the first read, and a map whose every block has the weak sum of the old
    // file's windows ("ab" repeated) and strong sums no window has, so that every position
    // is hashed until the budget, a thousand blocks, is spent. Each is cancelled by an event
    // of its own (the first read returned, the third strong sum) and must end long before.
    const std::string rolled = noise(700 * 1024, 7) + a + noise(4 * 1048576, 8);
    for (const bool cancel : {false, true}) {
        bool read_once = false;
        std::size_t reads = 0;
        const ReadFunction reader = [&, read = reader_of(rolled)](char* buffer, std::size_t capacity) {
            ++reads;
            read_once = true;
            return read(buffer, capacity);
        };
        const std::vector<std::uint64_t> sources =
            match_blocks(map_of(a), reader, 0, [&] { return cancel && read_once; });
        EXPECT_EQ(sources, std::vector<std::uint64_t>{cancel ? block_missing : 700 * 1024}) << cancel;
        if (cancel) {
            EXPECT_EQ(reads, 1U);
        }
    }

    std::string pairs;
    for (std::size_t i = 0; i < 2 * 1048576; ++i) pairs += i % 2 ? 'b' : 'a';
    BlockMap colliding;
    colliding.block_size = B;
    colliding.object_size = 1000 * B;
    colliding.blocks.resize(1000);
    for (std::size_t i = 0; i < colliding.blocks.size(); ++i) {
        colliding.blocks[i].weak = weak_sum(std::string_view(pairs).substr(i % 2, B));
        colliding.blocks[i].strong = block_strong_sum(block(static_cast<unsigned>(i)));
    }
    for (const bool cancel : {false, true}) {
        std::size_t hashed = 0;
        const std::vector<std::uint64_t> sources = match_blocks_with(
            colliding, reader_of(pairs),
            [&](std::string_view bytes) {
                ++hashed;
                return block_strong_sum(bytes);
            },
            0, [&] { return cancel && hashed >= 3; });
        EXPECT_EQ(sources, std::vector<std::uint64_t>(1000, block_missing));
        if (cancel) {
            EXPECT_LT(hashed, 100U);
        } else {
            EXPECT_EQ(hashed, 1000U);
        }
    }
}

struct RangeCase {
    const char* name;
    std::vector<bool> missing;  // per block; the object is blocks × 100 bytes plus 40 more
    std::uint64_t join_gap;
    std::size_t max_ranges;
    // Each range is an offset and a length, so {200, 40} covers bytes 200 to 239.
    std::vector<ByteRange> ranges;
};

void PrintTo(const RangeCase& range, std::ostream* out) { *out << range.name; }

class FetchRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(FetchRanges, JoinsNeighboursAndBoundsTheRequests) {
    const RangeCase& range = GetParam();
    BlockMap map;
    map.block_size = 100;
    // The last block has only 40 bytes: three flags make an object of 2 * 100 + 40 = 240.
    map.object_size = (range.missing.size() - 1) * 100 + 40;
    map.blocks.resize(range.missing.size());
    std::vector<std::uint64_t> sources;
    // Offset 0 simply marks a block as found; the ranges depend on which blocks are missing.
    for (const bool m : range.missing) sources.push_back(m ? block_missing : 0);
    EXPECT_EQ(fetch_ranges(map, sources, range.join_gap, range.max_ranges), range.ranges);
}

// A gap equal to join_gap is still joined: 100 is, 200 is not. In "bounded: smallest gap joined"
// the missing parts start at 0, 300 and 500, one more than the bound of 2. The gaps are 200 and
// 100 bytes, so the second is closed, giving {300, 240}. Joined ranges fetch the found blocks
// between them again.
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
