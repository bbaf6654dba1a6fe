#include "formats/block_match.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace valmorine {
namespace {

constexpr std::uint32_t no_block = std::numeric_limits<std::uint32_t>::max();
// Bytes read from the old file at a time, beyond the window.
constexpr std::size_t read_chunk = 1U << 20;

// The full-length blocks by weak sum: a bit filter of 64 bits a block, so that about one
// position in 64 of a changed region goes further than one bit test (with 32 bits a block the
// table's lookups, far apart in memory, cost as much as the rolling), then a power-of-two head
// table with chains.
class WeakIndex {
public:
    explicit WeakIndex(const BlockMap& map) {
        std::size_t full = 0;
        for (std::uint64_t i = 0; i < map.blocks.size(); ++i) {
            if (block_length(map, i) == map.block_size) ++full;
        }
        const std::size_t slots = std::bit_ceil(std::max<std::size_t>(full * 2, 16));
        shift_ = 32 - std::countr_zero(slots);
        const std::size_t bits = std::bit_ceil(std::max<std::size_t>(full * 64, 64));
        filter_shift_ = 32 - std::countr_zero(bits);
        filter_.assign(bits / 64, 0);
        heads_.assign(slots, no_block);
        next_.assign(map.blocks.size(), no_block);
        for (std::uint64_t i = map.blocks.size(); i-- > 0;) {
            if (block_length(map, i) != map.block_size) continue;
            const std::uint32_t weak = map.blocks[i].weak;
            const std::size_t slot = slot_of(weak);
            next_[i] = heads_[slot];
            heads_[slot] = static_cast<std::uint32_t>(i);
            const std::uint32_t bit = Filter::bit(weak, filter_shift_);
            filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
    }

    // The bit filter alone, small enough to copy into the rolling loop's registers.
    struct Filter {
        const std::uint64_t* words;
        int shift;
        static std::uint32_t bit(std::uint32_t weak, int shift) {
            return static_cast<std::uint32_t>(weak * 0x85ebca6bU) >> shift;
        }
        bool may_hold(std::uint32_t weak) const {
            const std::uint32_t at = bit(weak, shift);
            return (words[at / 64] >> (at % 64)) & 1U;
        }
    };
    Filter filter() const { return Filter{filter_.data(), filter_shift_}; }

    std::uint32_t first(std::uint32_t weak) const { return heads_[slot_of(weak)]; }
    std::uint32_t next(std::uint32_t block) const { return next_[block]; }

private:
    std::size_t slot_of(std::uint32_t weak) const { return static_cast<std::uint32_t>(weak * 0x9e3779b1U) >> shift_; }

    int shift_ = 0;
    int filter_shift_ = 0;
    std::vector<std::uint64_t> filter_;
    std::vector<std::uint32_t> heads_;
    std::vector<std::uint32_t> next_;
};

class Matcher {
public:
    Matcher(const BlockMap& map, const StrongSumFunction& strong)
        : map_(map), strong_(strong), index_(map), sources_(map.blocks.size(), block_missing) {
        const std::uint64_t count = map.blocks.size();
        if (count != 0 && block_length(map, count - 1) != map.block_size) {
            tail_ = count - 1;
            tail_length_ = block_length(map, tail_);
        }
    }

    // Whether a full-length window's weak sum could be a block's: one bit test, where nearly
    // every position of a changed region ends.
    WeakIndex::Filter filter() const { return index_.filter(); }

    // Full-length window at `data` (old file offset `offset`) whose weak sum the filter let
    // through: true when it matched a block.
    bool try_window(const char* data, std::uint64_t offset, std::uint32_t weak) {
        std::uint32_t block = index_.first(weak);
        bool hashed = false;
        StrongSum sum{};
        bool matched = false;
        for (; block != no_block; block = index_.next(block)) {
            const BlockSum& expected = map_.blocks[block];
            if (expected.weak != weak || sources_[block] != block_missing) continue;
            if (!hashed) {
                if (wasted_budget_ < map_.block_size) return false;
                sum = strong_(std::string_view(data, map_.block_size));
                hashed = true;
            }
            if (expected.strong == sum) {
                sources_[block] = offset;
                matched = true;
                found_ = true;
            }
        }
        if (hashed && !matched) wasted_budget_ -= map_.block_size;
        return matched;
    }

    // The short last block at `data`, when it is still missing.
    void try_tail(const char* data, std::uint64_t offset) {
        if (tail_length_ == 0 || sources_[tail_] != block_missing) return;
        const std::string_view bytes(data, tail_length_);
        const BlockSum& expected = map_.blocks[tail_];
        if (weak_sum(bytes) == expected.weak && strong_(bytes) == expected.strong) {
            sources_[tail_] = offset;
            found_ = true;
        }
    }

    bool found_any() const { return found_; }

    std::uint32_t tail_length() const { return tail_length_; }
    std::vector<std::uint64_t> take() { return std::move(sources_); }

private:
    const BlockMap& map_;
    const StrongSumFunction& strong_;
    WeakIndex index_;
    std::vector<std::uint64_t> sources_;
    // Bytes hashed for weak matches the strong sum refuses. Honest maps meet few such
    // collisions; a map made to collide at every position of a run of equal bytes would
    // hash a block per byte. Past the object's size, weak matches are no longer checked.
    std::uint64_t wasted_budget_ = map_.object_size;
    std::uint64_t tail_ = 0;
    std::uint32_t tail_length_ = 0;
    bool found_ = false;
};

struct Rolled {
    std::size_t at = 0;
    std::uint32_t weak = 0;
    bool let_through = false;
};

// Rolls the window of `length` bytes at `at`, whose sum is `weak`, one byte at a time (the roll
// of roll_weak_sum) while the filter refuses its sum, at most up to the window at `last`. This
// loop is the scan's cost wherever the file changed, so everything it touches is a local the
// compiler keeps in registers: the two halves of the sum unmasked (only their low 16 bits
// count, and wrapping keeps those right), the filter's words and shift.
Rolled roll_while_refused(const unsigned char* bytes, std::size_t at, std::size_t last, std::uint32_t length,
                          std::uint32_t weak, const WeakIndex::Filter filter) {
    std::uint32_t low = weak & 0xffffU;
    std::uint32_t high = weak >> 16;
    while (at < last) {
        const std::uint32_t out = bytes[at];
        low += bytes[at + length] - out;
        high += low - length * out;
        ++at;
        weak = (low & 0xffffU) | (high << 16);
        if (filter.may_hold(weak)) return Rolled{at, weak, true};
    }
    return Rolled{at, weak, false};
}

}  // namespace

std::vector<std::uint64_t> match_blocks(const BlockMap& map, const ReadFunction& old_file,
                                        std::uint64_t give_up_after) {
    return match_blocks_with(map, old_file, block_strong_sum, give_up_after);
}

std::vector<std::uint64_t> match_blocks_with(const BlockMap& map, const ReadFunction& old_file,
                                             const StrongSumFunction& strong, std::uint64_t give_up_after) {
    Matcher matcher(map, strong);
    if (map.blocks.empty()) return matcher.take();
    const std::size_t window = map.block_size;
    // The buffer keeps up to one window before the current position, so that the last bytes
    // of the file are still held when the end is reached; then the window and one chunk.
    std::string buffer(2 * window + read_chunk, '\0');
    char* const data = buffer.data();
    std::uint64_t base = 0;  // old file offset of data[0]
    std::size_t held = 0;    // bytes in the buffer
    std::size_t at = 0;      // window start in the buffer
    bool ended = false;

    // Makes the buffer hold `need` bytes from `at`, unless the file ends first.
    const auto fill = [&](std::size_t need) {
        if (held - at >= need || ended) return held - at >= need;
        const std::size_t keep_from = at > window ? at - window : 0;
        std::memmove(data, data + keep_from, held - keep_from);
        held -= keep_from;
        at -= keep_from;
        base += keep_from;
        while (!ended && held < buffer.size()) {
            const std::size_t n = old_file(data + held, buffer.size() - held);
            if (n == 0) ended = true;
            held += n;
        }
        return held - at >= need;
    };

    bool fresh = true;
    std::uint32_t weak = 0;
    while (fill(window)) {
        if (give_up_after != 0 && base + at >= give_up_after && !matcher.found_any()) return matcher.take();
        if (fresh) {
            if (matcher.tail_length() != 0 && held - at >= matcher.tail_length()) {
                matcher.try_tail(data + at, base + at);
            }
            weak = weak_sum(std::string_view(data + at, window));
            fresh = false;
        }
        if (matcher.filter().may_hold(weak) && matcher.try_window(data + at, base + at, weak)) {
            at += window;
            fresh = true;
            continue;
        }
        // Roll through the bytes held, one position at a time, until a match or the end of
        // the buffer.
        bool matched = false;
        while (at + window < held) {
            const Rolled rolled = roll_while_refused(reinterpret_cast<const unsigned char*>(data), at, held - window,
                                                     static_cast<std::uint32_t>(window), weak, matcher.filter());
            at = rolled.at;
            weak = rolled.weak;
            if (rolled.let_through && matcher.try_window(data + at, base + at, weak)) {
                matched = true;
                break;
            }
        }
        if (matched) {
            at += window;
            fresh = true;
            continue;
        }
        if (!fill(window + 1)) break;
        // The next byte is now held: the loop above resumes rolling from the same window.
        weak = roll_weak_sum(weak, static_cast<unsigned char>(data[at]), static_cast<unsigned char>(data[at + window]),
                             static_cast<std::uint32_t>(window));
        ++at;
    }
    // The end of the file, for the short last block.
    fill(std::numeric_limits<std::size_t>::max());
    if (matcher.tail_length() != 0) {
        if (held - at >= matcher.tail_length()) matcher.try_tail(data + at, base + at);
        if (held >= matcher.tail_length()) {
            matcher.try_tail(data + held - matcher.tail_length(), base + held - matcher.tail_length());
        }
    }
    return matcher.take();
}

std::vector<ByteRange> fetch_ranges(const BlockMap& map, const std::vector<std::uint64_t>& sources,
                                    std::uint64_t join_gap, std::size_t max_ranges) {
    std::vector<ByteRange> ranges;
    for (std::uint64_t i = 0; i < sources.size() && i < map.blocks.size(); ++i) {
        if (sources[i] != block_missing) continue;
        const std::uint64_t start = i * map.block_size;
        const std::uint64_t length = block_length(map, i);
        if (!ranges.empty() && start - (ranges.back().start + ranges.back().length) <= join_gap) {
            ranges.back().length = start + length - ranges.back().start;
        } else {
            ranges.push_back({start, length});
        }
    }
    max_ranges = std::max<std::size_t>(max_ranges, 1);
    if (ranges.size() <= max_ranges) return ranges;
    // Join across the smallest gaps, the fewest extra bytes for the requests saved; the
    // earlier gap first among equal ones.
    std::vector<std::pair<std::uint64_t, std::size_t>> gaps;
    gaps.reserve(ranges.size() - 1);
    for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
        gaps.emplace_back(ranges[i + 1].start - (ranges[i].start + ranges[i].length), i);
    }
    const std::size_t joins = ranges.size() - max_ranges;
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(joins - 1), gaps.end());
    std::vector<bool> joined(ranges.size(), false);
    for (std::size_t i = 0; i < joins; ++i) joined[gaps[i].second] = true;
    std::vector<ByteRange> fewer;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0 && joined[i - 1]) {
            fewer.back().length = ranges[i].start + ranges[i].length - fewer.back().start;
        } else {
            fewer.push_back(ranges[i]);
        }
    }
    ranges = std::move(fewer);
    return ranges;
}

std::uint64_t range_bytes(const std::vector<ByteRange>& ranges) {
    std::uint64_t total = 0;
    for (const ByteRange& range : ranges) total += range.length;
    return total;
}

}  // namespace valmorine
