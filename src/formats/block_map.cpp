/*
 * Builds, serializes and parses the map of per-block checksums for a large object. The block size
 * follows from the object size alone, and the block count and the length of each block follow from
 * those two, so a map needs to store only the sizes and the sums. Writing and reading apply the
 * same size rules, and integers are laid out low byte first whatever the machine. Every refusal
 * here ends in the same error.
 */
#include "formats/block_map.h"

#include <bit>

#include "core/error.h"

namespace valmorine {
namespace {

constexpr std::string_view magic = "VMBLOCKS";
constexpr std::uint32_t format_version = 1;

[[noreturn]] void invalid() { throw Error("Carte de blocs invalide"); }

void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xffU);
}

std::uint64_t get_le(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    // Going from the last byte down leaves the first in the low bits. The unsigned cast keeps
    // bytes of 0x80 and above from sign-extending over the others.
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
    return value;
}

bool block_size_allowed(std::uint64_t object_size, std::uint64_t block_size) {
    // The order matters: zero is not a single bit, so it never reaches the division, and the upper
    // bound makes the cast to 32 bits lossless.
    return std::has_single_bit(block_size) && block_size >= block_map_smallest_block &&
           block_size <= block_map_largest_block &&
           block_count(object_size, static_cast<std::uint32_t>(block_size)) <= block_map_max_blocks;
}

}  // namespace

bool block_map_wanted(std::uint64_t object_size) {
    return object_size >= block_map_min_object_size && object_size <= block_map_max_object_size;
}

std::uint32_t block_size_for(std::uint64_t object_size) {
    // 1 GiB is exactly 65536 blocks of 16 KiB and keeps that size; one byte more makes 65537, so
    // the size doubles to 32 KiB.
    std::uint32_t size = block_map_smallest_block;
    while (size < block_map_largest_block && block_count(object_size, size) > block_map_max_blocks) size *= 2;
    return size;
}

std::uint64_t block_count(std::uint64_t object_size, std::uint32_t block_size) {
    return object_size / block_size + (object_size % block_size != 0 ? 1 : 0);
}

std::uint32_t block_length(const BlockMap& map, std::uint64_t index) {
    // The index must be below block_count, or the subtraction wraps. With 40000 bytes in blocks of
    // 16384, block 2 starts at 32768 and has 7232 bytes.
    const std::uint64_t start = index * map.block_size;
    const std::uint64_t left = map.object_size - start;
    return static_cast<std::uint32_t>(left < map.block_size ? left : map.block_size);
}

std::uint32_t weak_sum(std::string_view block) {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    for (const char c : block) {
        a += static_cast<unsigned char>(c);
        // Adding the running sum counts the first byte once per byte of the block: bytes 1, 2, 3
        // give a = 6 and b = 1 + 3 + 6 = 10. Wrapping at 32 bits leaves the low 16 right.
        b += a;
    }
    return (a & 0xffffU) | ((b & 0xffffU) << 16);
}

std::string block_map_bytes(const BlockMap& map) {
    if (!block_size_allowed(map.object_size, map.block_size) ||
        map.blocks.size() != block_count(map.object_size, map.block_size)) {
        invalid();
    }
    std::string out;
    out.reserve(block_map_header_bytes + map.blocks.size() * block_map_entry_bytes);
    out += magic;
    put_le(out, format_version, 4);
    put_le(out, map.object_size, 8);
    put_le(out, map.block_size, 4);
    for (const BlockSum& block : map.blocks) {
        put_le(out, block.weak, 4);
        out.append(reinterpret_cast<const char*>(block.strong.data()), block.strong.size());
    }
    return out;
}

BlockMap read_block_map(std::string_view bytes, std::uint64_t object_size) {
    // The length is tested first, so the fixed offsets read below lie within the bytes.
    if (bytes.size() < block_map_header_bytes || bytes.substr(0, magic.size()) != magic ||
        get_le(bytes, 8, 4) != format_version || get_le(bytes, 12, 8) != object_size) {
        invalid();
    }
    const std::uint64_t block_size = get_le(bytes, 20, 4);
    if (!block_size_allowed(object_size, block_size)) invalid();
    BlockMap map;
    map.object_size = object_size;
    map.block_size = static_cast<std::uint32_t>(block_size);
    const std::uint64_t count = block_count(object_size, map.block_size);
    // Checked before the resize, so the memory taken is bounded by the input's real length.
    if (bytes.size() != block_map_header_bytes + count * block_map_entry_bytes) invalid();
    map.blocks.resize(count);
    std::size_t at = block_map_header_bytes;
    for (BlockSum& block : map.blocks) {
        block.weak = static_cast<std::uint32_t>(get_le(bytes, at, 4));
        for (std::size_t i = 0; i < block.strong.size(); ++i) {
            block.strong[i] = static_cast<unsigned char>(bytes[at + 4 + i]);
        }
        at += block_map_entry_bytes;
    }
    return map;
}

BlockMap block_map_of(std::uint64_t object_size, const ReadFunction& read) {
    BlockMap map;
    map.object_size = object_size;
    map.block_size = block_size_for(object_size);
    const std::uint64_t count = block_count(object_size, map.block_size);
    map.blocks.reserve(count);
    std::string buffer(map.block_size, '\0');
    for (std::uint64_t index = 0; index < count; ++index) {
        const std::uint32_t length = block_length(map, index);
        std::size_t held = 0;
        while (held < length) {
            // A read may return less than asked, so the block is filled piece by piece before it
            // is summed.
            const std::size_t n = read(buffer.data() + held, length - held);
            if (n == 0) invalid();
            held += n;
        }
        const std::string_view block(buffer.data(), length);
        map.blocks.push_back({weak_sum(block), block_strong_sum(block)});
    }
    // One byte past the expected end shows whether the object is longer than announced.
    char extra = 0;
    if (read(&extra, 1) != 0) invalid();
    return map;
}

}  // namespace valmorine
