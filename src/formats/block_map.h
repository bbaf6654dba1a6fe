// The block map published beside a large object ("blocks/<sha256>"): for each fixed-size block
// of the object a weak rolling checksum and its strong sum (block_strong_sum), so that a
// patcher holding an older copy of the file can find the blocks it already has. A map is neither
// signed nor trusted: whatever it says, the rebuilt file is checked against the manifest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/block_sum.h"

namespace valmorine {

// The block size grows from the smallest (16 KiB) until the map has at most this many blocks,
// which bounds a map at block_map_max_bytes. The largest block bounds what a scan holds.
inline constexpr std::uint32_t block_map_smallest_block = 16384;
inline constexpr std::uint32_t block_map_largest_block = 1U << 24;
inline constexpr std::uint64_t block_map_max_blocks = 65536;
// Objects below the smallest size get no map (a whole download is cheap enough), nor those
// beyond what the largest blocks cover.
inline constexpr std::uint64_t block_map_min_object_size = 1048576;
inline constexpr std::uint64_t block_map_max_object_size = block_map_max_blocks * block_map_largest_block;
inline constexpr std::size_t block_map_header_bytes = 24;
inline constexpr std::size_t block_map_entry_bytes = 20;
inline constexpr std::size_t block_map_max_bytes =
    block_map_header_bytes + block_map_max_blocks * block_map_entry_bytes;

struct BlockSum {
    std::uint32_t weak = 0;
    StrongSum strong{};
    bool operator==(const BlockSum&) const = default;
};

struct BlockMap {
    std::uint64_t object_size = 0;
    std::uint32_t block_size = 0;
    std::vector<BlockSum> blocks;  // ceil(object_size / block_size) entries, the last maybe short
    bool operator==(const BlockMap&) const = default;
};

// Whether an object of this size gets a map.
bool block_map_wanted(std::uint64_t object_size);

// The block size the publishing tool gives an object of this size (the largest beyond
// block_map_max_object_size).
std::uint32_t block_size_for(std::uint64_t object_size);

// Blocks of an object: the last one is short when the size is not a multiple.
std::uint64_t block_count(std::uint64_t object_size, std::uint32_t block_size);

// Length in bytes of block `index`.
std::uint32_t block_length(const BlockMap& map, std::uint64_t index);

// The rolling checksum of a block (two 16-bit sums, rsync style): the low half is the sum of
// the bytes, the high half the sum of each byte weighted by its distance from the end.
std::uint32_t weak_sum(std::string_view block);

// The checksum of the window one byte further: `out` leaves, `in` enters, window of `length`.
inline std::uint32_t roll_weak_sum(std::uint32_t sum, unsigned char out, unsigned char in, std::uint32_t length) {
    std::uint32_t a = sum & 0xffffU;
    std::uint32_t b = sum >> 16;
    a = (a - out + in) & 0xffffU;
    b = (b - length * out + a) & 0xffffU;
    return a | (b << 16);
}

// The bytes of a map. Throws "Carte de blocs invalide" when the map does not describe an
// object of its own size with its own block size.
std::string block_map_bytes(const BlockMap& map);

// Reads a map for an object of `object_size` bytes. Any fault — a wrong magic or version, a
// block size that is not a power of two within the bounds or gives too many blocks, a size
// other than the object's, a length other than the exact one for that many blocks — throws
// "Carte de blocs invalide".
BlockMap read_block_map(std::string_view bytes, std::uint64_t object_size);

// Sequential reads of a file or a buffer: fills up to `capacity` bytes, returns how many, 0 at
// the end.
using ReadFunction = std::function<std::size_t(char* buffer, std::size_t capacity)>;

// The map of an object of `object_size` bytes read through `read`, with the block size
// block_size_for gives; one block in memory at a time. Throws "Carte de blocs invalide" when
// the reads end before or after `object_size` bytes.
BlockMap block_map_of(std::uint64_t object_size, const ReadFunction& read);

}  // namespace valmorine
