// Finding the blocks of a block map in an older copy of the file, wherever they moved, and the
// byte ranges still to fetch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "core/progress.h"
#include "formats/block_map.h"

namespace valmorine {

// In the result of match_blocks: the block is not in the old file.
inline constexpr std::uint64_t block_missing = std::numeric_limits<std::uint64_t>::max();

// For each block of the map, an offset of the old file where the same bytes lie, or
// block_missing. The old file is read once, front to back, through `old_file`; every position
// is tried with the rolling checksum and a weak match is confirmed with the strong one, so
// shifted data is found. Blocks of the same sums are found together, at the first place that
// holds them. A short last block is looked for at the end of the old file and right after each
// match. The scan ends as soon as every block is found.
// Memory: the map's index and a buffer of a few blocks, whatever the file.
// Time: linear in the old file whatever the map says. A block found leaves the index, so runs
// of equal bytes (the zeros of a padded pack) roll through like changed data once their blocks
// are found; the strong sums of weak matches it refuses stop at the object's size in bytes, a
// run of equal bytes refused costing one of them, and the steps through the index's chains are
// earned by the bytes scanned, so a map made to collide everywhere costs at most one more
// hashing of the object and about one more look per position.
// When no block has been found in the first `give_up_after` bytes of the old file (0: never
// give up), the scan stops there and every block is missing: a file rewritten from end to end
// then costs a short scan, not a whole one, before the whole download.
// `cancelled` (when set) is asked every few hundred KiB of work, hashing included; once it
// answers true the scan ends at once with what it has found, and the caller, which asked for
// the stop, throws its own cancellation.
std::vector<std::uint64_t> match_blocks(const BlockMap& map, const ReadFunction& old_file,
                                        std::uint64_t give_up_after = 0, const CancelPredicate& cancelled = {});

// A stand-in for block_strong_sum.
using StrongSumFunction = std::function<StrongSum(std::string_view block)>;

// match_blocks with `strong` in place of block_strong_sum: for a fuzzer that forges matching
// maps by hand, a test that counts what a scan hashes, a bench that times the rolling alone.
std::vector<std::uint64_t> match_blocks_with(const BlockMap& map, const ReadFunction& old_file,
                                             const StrongSumFunction& strong, std::uint64_t give_up_after = 0,
                                             const CancelPredicate& cancelled = {});

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool operator==(const ByteRange&) const = default;
};

// The ranges of the object to fetch for the missing blocks, in order: adjacent blocks joined,
// ranges at most `join_gap` bytes apart joined, then the closest ranges joined until at most
// `max_ranges` remain (at least one).
std::vector<ByteRange> fetch_ranges(const BlockMap& map, const std::vector<std::uint64_t>& sources,
                                    std::uint64_t join_gap, std::size_t max_ranges);

// The bytes the ranges cover.
std::uint64_t range_bytes(const std::vector<ByteRange>& ranges);

}  // namespace valmorine
