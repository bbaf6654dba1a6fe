// Which bytes of a new object come from the older copy of its file and which from the server:
// the plain part of rebuilding a large file from the copy a player already has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "formats/block_map.h"
#include "formats/block_match.h"

namespace valmorine {

// Missing ranges closer than this are fetched as one (a request costs more than a few blocks)
// and a file never needs more requests than this.
inline constexpr std::uint64_t delta_join_gap = 65536;
inline constexpr std::size_t delta_max_requests = 64;

// How far the scan of an old file of `old_size` bytes goes without finding a single block
// before the rebuild is given up for the whole download: an eighth of the file, at least
// 16 MiB. A file rewritten from end to end then costs that much scanning, not all of it.
std::uint64_t delta_scan_give_up(std::uint64_t old_size);

// Whether a new object of `object_size` bytes is worth rebuilding from an old file of
// `old_size` bytes (none: nothing usable there).
bool delta_wanted(std::uint64_t object_size, std::optional<std::uint64_t> old_size);

// One run of the new object, in order: copied from `old_offset` of the old file, or fetched
// as ranges[`range`].
struct DeltaPiece {
    bool fetched = false;
    std::uint64_t length = 0;
    std::uint64_t old_offset = 0;  // copied pieces only
    std::size_t range = 0;         // fetched pieces only
    bool operator==(const DeltaPiece&) const = default;
};

struct DeltaPlan {
    std::vector<ByteRange> ranges;   // what to ask the server for
    std::vector<DeltaPiece> pieces;  // the whole object, front to back
    std::uint64_t fetch_bytes = 0;   // the bytes the ranges cover
};

// The plan for the blocks found in the old file (`sources`, from match_blocks): the missing
// ones fetched in few ranges (those closer than `join_gap` as one), every other run copied,
// adjacent copies joined.
DeltaPlan plan_delta(const BlockMap& map, const std::vector<std::uint64_t>& sources,
                     std::uint64_t join_gap = delta_join_gap);

}  // namespace valmorine
