// A block map as a server, a cache or an attacker may serve it, read for an object of a given
// size: refused with the one message, or read into a map that writes back to the same bytes.
// An accepted map then drives the block matching over the rest of the input as the old file,
// with a cheap stand-in for the strong sum: every offset it reports must hold a block of the
// same sums, and the fetch ranges must cover exactly the missing blocks' bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/block_map.h"
#include "formats/block_match.h"
#include "fuzz_support.h"

namespace valmorine {
namespace {

// Sums of the bytes, so that the fuzzer can forge a matching map by hand.
StrongSum stand_in_strong(std::string_view block) {
    StrongSum sum{};
    for (std::size_t i = 0; i < block.size(); ++i) sum[i % sum.size()] ^= static_cast<unsigned char>(block[i]);
    return sum;
}

std::uint64_t header_size_field(const std::string& bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0 && bytes.size() >= 20; --i) value = (value << 8) | static_cast<unsigned char>(bytes[12 + i]);
    return value;
}

}  // namespace
}  // namespace valmorine

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    FuzzedDataProvider input(data, size);
    const bool own_size = input.ConsumeBool();
    const std::uint64_t other_size = input.ConsumeIntegral<std::uint64_t>();
    const std::size_t map_length = input.ConsumeIntegralInRange<std::size_t>(0, input.remaining_bytes());
    const std::string bytes = input.ConsumeBytesAsString(map_length);
    const std::string old_file = input.ConsumeRemainingBytesAsString();
    // Mostly the size the header names, so that maps get through to the matching.
    const std::uint64_t object_size = own_size ? header_size_field(bytes) : other_size;

    BlockMap map;
    const std::string verdict = fuzz::outcome([&] { map = read_block_map(bytes, object_size); });
    if (verdict != "accepted") {
        fuzz::require(verdict == "Carte de blocs invalide", "a map is refused with one message", verdict);
        return 0;
    }
    fuzz::require(block_map_bytes(map) == bytes, "block_map_bytes(read_block_map(b)) == b");
    fuzz::require(bytes.size() <= block_map_max_bytes && map.object_size == object_size,
                  "an accepted map is bounded and names the object's size");
    // The scan holds a few blocks: keep the inputs' blocks small enough for the fuzzer's memory.
    if (map.block_size > (1U << 20)) return 0;

    std::size_t at = 0;
    const ReadFunction read = [&](char* buffer, std::size_t capacity) {
        const std::size_t n = std::min(capacity, old_file.size() - at);
        std::copy_n(old_file.data() + at, n, buffer);
        at += n;
        return n;
    };
    const std::vector<std::uint64_t> sources = match_blocks_with(map, read, stand_in_strong);
    fuzz::require(sources.size() == map.blocks.size(), "one source per block");
    std::uint64_t missing_bytes = 0;
    for (std::uint64_t i = 0; i < sources.size(); ++i) {
        const std::uint32_t length = block_length(map, i);
        if (sources[i] == block_missing) {
            missing_bytes += length;
            continue;
        }
        fuzz::require(sources[i] <= old_file.size() && length <= old_file.size() - sources[i],
                      "a source lies inside the old file");
        const std::string_view found = std::string_view(old_file).substr(sources[i], length);
        fuzz::require(weak_sum(found) == map.blocks[i].weak && stand_in_strong(found) == map.blocks[i].strong,
                      "a source holds bytes of the block's sums");
    }
    const std::vector<ByteRange> ranges = fetch_ranges(map, sources, 0, sources.size() + 1);
    fuzz::require(range_bytes(ranges) == missing_bytes, "without joins the ranges are the missing bytes");
    const std::vector<ByteRange> few = fetch_ranges(map, sources, map.block_size, 4);
    fuzz::require(few.size() <= 4 && range_bytes(few) >= missing_bytes, "joined ranges are bounded and cover");
    for (std::size_t i = 0; i < few.size(); ++i) {
        fuzz::require(few[i].start + few[i].length <= map.object_size &&
                          (i == 0 || few[i - 1].start + few[i - 1].length < few[i].start),
                      "ranges lie in the object, in order, apart");
    }
    return 0;
}
