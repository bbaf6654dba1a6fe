/*
 * Turns a block map and the old-file offsets of its blocks into a front-to-back list of copies and
 * fetches. The ranges to fetch are settled first, then one walk over the object fills the gaps
 * between them with copies. The pieces therefore cover every byte once, in order.
 */
#include "install/delta_plan.h"

#include <algorithm>

namespace valmorine {

// A 64 MiB file gets the 16 MiB floor, since its eighth is only 8; above 128 MiB the eighth takes
// over.
std::uint64_t delta_scan_give_up(std::uint64_t old_size) {
    return std::max<std::uint64_t>(old_size / 8, std::uint64_t{16} << 20);
}

bool delta_wanted(std::uint64_t object_size, std::optional<std::uint64_t> old_size) {
    return block_map_wanted(object_size) && old_size && *old_size >= block_map_min_object_size;
}

DeltaPlan plan_delta(const BlockMap& map, const std::vector<std::uint64_t>& sources, std::uint64_t join_gap) {
    DeltaPlan plan;
    plan.ranges = fetch_ranges(map, sources, join_gap, delta_max_requests);
    plan.fetch_bytes = range_bytes(plan.ranges);
    const std::uint64_t size = map.object_size;
    std::size_t next_range = 0;
    std::uint64_t at = 0;
    while (at < size) {
        if (next_range < plan.ranges.size() && plan.ranges[next_range].start == at) {
            plan.pieces.push_back(DeltaPiece{true, plan.ranges[next_range].length, 0, next_range});
            at += plan.ranges[next_range].length;
            ++next_range;
            continue;
        }
        // Outside the ranges every block was found in the old file; ranges start on blocks.
        const std::uint64_t block = at / map.block_size;
        std::uint64_t length = block_length(map, block) - (at - block * map.block_size);
        // Stopping at the next range keeps `at` from stepping over its start, which the equality
        // test above must hit.
        if (next_range < plan.ranges.size()) length = std::min(length, plan.ranges[next_range].start - at);
        const std::uint64_t from = sources.at(block) + (at - block * map.block_size);
        // Blocks found at 8192 and 12288, each 4096 long, become one copy of 8192 bytes; a fetched
        // piece in between ends the run.
        const bool joins = !plan.pieces.empty() && !plan.pieces.back().fetched &&
                           plan.pieces.back().old_offset + plan.pieces.back().length == from;
        if (joins) {
            plan.pieces.back().length += length;
        } else {
            plan.pieces.push_back(DeltaPiece{false, length, from, 0});
        }
        at += length;
    }
    return plan;
}

}  // namespace valmorine
