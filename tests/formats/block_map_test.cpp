/*
 * Pins down the block map format and the sums in it. The first tests fix the choice of block size
 * and the rolling weak sum. The later ones write maps of generated objects, read them back, and
 * damage one good map field by field to see the reader refuse it. The exact header bytes are
 * checked as well, since a round trip alone would not notice a change made to writer and reader
 * together.
 */
#include "formats/block_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "block_sums.h"
#include "core/error.h"
#include "trust/hex.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {

using testing_blocks::map_of;
using testing_blocks::noise;

constexpr std::uint64_t MiB = 1048576;

struct SizeCase {
    std::uint64_t object_size;
    std::uint32_t block_size;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.object_size << " bytes"; }

class BlockSizeChoice : public testing::TestWithParam<SizeCase> {};

TEST_P(BlockSizeChoice, KeepsTheMapWithinItsBlockCount) {
    const SizeCase c = GetParam();
    // The size doubles when the count would pass 65536: 1 GiB in blocks of 16384 is exactly 65536,
    // so one byte more moves to 32768. For 300 GiB, blocks of 4 MiB would make 76800, so 8 MiB is
    // chosen, with 38400.
    EXPECT_EQ(block_size_for(c.object_size), c.block_size);
    EXPECT_LE(block_count(c.object_size, block_size_for(c.object_size)), block_map_max_blocks);
    EXPECT_EQ(block_map_wanted(c.object_size), c.object_size >= MiB);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockSizeChoice,
                         testing::Values(SizeCase{0, 16384}, SizeCase{1, 16384}, SizeCase{MiB, 16384},
                                         SizeCase{1024 * MiB, 16384}, SizeCase{1024 * MiB + 1, 32768},
                                         SizeCase{2048 * MiB, 32768}, SizeCase{300ULL * 1024 * MiB, 8388608},
                                         SizeCase{1ULL << 40, 1U << 24}));

// Checks both ends of the range: the largest size is still mapped, one byte more is not, and
// neither is one byte less than 1 MiB.
TEST(BlockMap, NoMapBeyondTheLargestBlocks) {
    EXPECT_TRUE(block_map_wanted(block_map_max_object_size));
    EXPECT_FALSE(block_map_wanted(block_map_max_object_size + 1));
    EXPECT_FALSE(block_map_wanted(MiB - 1));
}

TEST(BlockMap, WeakSumRollsLikeAFreshSum) {
    const std::string bytes = noise(5000, 3);
    const std::uint32_t length = 1024;
    std::uint32_t rolled = weak_sum(std::string_view(bytes).substr(0, length));
    for (std::size_t at = 1; at + length <= bytes.size(); ++at) {
        // The byte before the window leaves and the window's last byte enters. Each sum is built
        // on the one before, so the first mismatch ends the test instead of repeating at each
        // later position.
        rolled = roll_weak_sum(rolled, static_cast<unsigned char>(bytes[at - 1]),
                               static_cast<unsigned char>(bytes[at + length - 1]), length);
        ASSERT_EQ(rolled, weak_sum(std::string_view(bytes).substr(at, length))) << at;
    }
}

// The plain sum fills the low 16 bits and the weighted one the high bits. The weights make order
// count: 3, 2, 1 would keep a = 6 but give b = 14.
TEST(BlockMap, WeakSumOfKnownBytes) {
    // a = 1 + 2 + 3, b = 3*1 + 2*2 + 1*3
    EXPECT_EQ(weak_sum(std::string("\x01\x02\x03", 3)), 6U | (10U << 16));
    EXPECT_EQ(weak_sum(""), 0U);
}

TEST(BlockMap, WritesAndReadsBack) {
    // Sizes on both sides of a block's edge, giving 0, 1, 1, 2 and 4 blocks.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{16384}, std::size_t{16385}, std::size_t{3 * 16384 + 7}}) {
        const std::string object = noise(size, 9);
        const BlockMap map = map_of(object);
        ASSERT_EQ(map.blocks.size(), block_count(size, 16384)) << size;
        const std::string bytes = block_map_bytes(map);
        EXPECT_EQ(bytes.size(), block_map_header_bytes + map.blocks.size() * block_map_entry_bytes);
        EXPECT_EQ(read_block_map(bytes, size), map) << size;
        if (!map.blocks.empty()) {
            // Runs to the object's end, so a short last block is summed over its real length: one
            // byte for 16385.
            const std::string_view last = std::string_view(object).substr((map.blocks.size() - 1) * 16384);
            EXPECT_EQ(map.blocks.back().weak, weak_sum(last));
            const StrongSum& strong = map.blocks.back().strong;
            // 32 hex digits are 16 bytes: the strong sum is the first half of the SHA-256.
            EXPECT_EQ(hex_encode(std::string(strong.begin(), strong.end())), sha256_hex(last).substr(0, 32));
        }
    }
}

TEST(BlockMap, HeaderLayout) {
    const std::string bytes = block_map_bytes(map_of(std::string(16385, 'x')));
    // Numbers are stored low byte first: version 1 in four bytes, 16385 (0x4001) in eight, 16384
    // (0x4000) in four. The explicit 24 is needed because the literal contains zero bytes.
    EXPECT_EQ(bytes.substr(0, 24), std::string("VMBLOCKS\x01\0\0\0\x01\x40\0\0\0\0\0\0\0\x40\0\0", 24));
}

// Overwrites `width` bytes from offset `at`, low byte first, in a copy, so `good` stays intact for
// the other cases. The value 8192 in four bytes becomes 00 20 00 00.
std::string with_le(std::string bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

struct ReadCase {
    const char* name;
    std::string bytes;
    // The size the reader is told to expect, which may differ from the one in the header.
    std::uint64_t object_size;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class BlockMapRefusal : public testing::TestWithParam<ReadCase> {};

TEST_P(BlockMapRefusal, RefusesWithOneMessage) {
    const ReadCase& c = GetParam();
    try {
        read_block_map(c.bytes, c.object_size);
        FAIL() << "accepted";
    } catch (const Error& failure) {
        EXPECT_STREQ(failure.what(), "Carte de blocs invalide");
    }
}

const std::string good = block_map_bytes(map_of(noise(40000, 5)));  // 3 blocks of 16 KiB

// Sizes of 39999 and 40001 still make three blocks, so the entry count fits and only comparing the
// two sizes can refuse them. The extra 20 bytes are one whole entry, and 2 GiB in blocks of 16384
// would be 131072 blocks.
INSTANTIATE_TEST_SUITE_P(
    Faults, BlockMapRefusal,
    testing::Values(ReadCase{"empty", "", 40000}, ReadCase{"header cut", good.substr(0, 23), 40000},
                    ReadCase{"entries cut", good.substr(0, good.size() - 1), 40000},
                    ReadCase{"one entry more", good + std::string(20, '\0'), 40000},
                    ReadCase{"one byte more", good + "x", 40000}, ReadCase{"magic", with_le(good, 0, 'W', 1), 40000},
                    ReadCase{"version 2", with_le(good, 8, 2, 4), 40000}, ReadCase{"another object size", good, 40001},
                    ReadCase{"size field differs", with_le(good, 12, 39999, 8), 40000},
                    ReadCase{"block size not a power of two", with_le(good, 20, 16385, 4), 40000},
                    ReadCase{"block size too small", with_le(good, 20, 8192, 4), 40000},
                    ReadCase{"block size zero", with_le(good, 20, 0, 4), 40000},
                    ReadCase{"block size beyond 16 MiB", with_le(good, 20, 1ULL << 25, 4), 40000},
                    ReadCase{"too many blocks", with_le(with_le(good, 12, 2ULL << 30, 8), 20, 16384, 4), 2ULL << 30}),
    testing_blocks::CaseName{});

TEST(BlockMap, LargerBlockThanChosenIsRead) {
    // The tool may choose any allowed size; the reader follows the map.
    BlockMap map = map_of(noise(40000, 5));
    map.block_size = 65536;
    // 40000 bytes fit in one block of 65536, so one entry must remain. Its sums still belong to
    // the smaller block, which the reader cannot tell without the object.
    map.blocks.resize(1);
    EXPECT_EQ(read_block_map(block_map_bytes(map), 40000).block_size, 65536U);
}

TEST(BlockMap, ReadsThatEndEarlyOrLateAreRefused) {
    const std::string object = noise(20000, 1);
    EXPECT_THROW(block_map_of(20001, testing_blocks::reader_of(object)), Error);
    EXPECT_THROW(block_map_of(19999, testing_blocks::reader_of(object)), Error);
    // 16384 is not a multiple of 7, so a block's edge falls inside a piece and the map must still
    // be the same.
    EXPECT_EQ(block_map_of(20000, testing_blocks::reader_of(object, 7)), map_of(object));
}

}  // namespace
}  // namespace valmorine
