#include "formats/block_match.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace valmorine {
namespace {

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
// Bytes read from the old file at a time, beyond the window.
constexpr std::size_t read_chunk = 1U << 20;
// Work between two looks at the cancellation: positions rolled or skipped, bytes hashed, steps
// through the index. At the scan's slowest (a block hashed at every position, until the budget
// below is spent) that is a few milliseconds.
constexpr std::uint64_t cancel_check_every = 1U << 18;

// The full-length blocks of a map, for the scan. Blocks with the same sums are one entry with
// many places; entries with the same weak sum are one group, their strong sums sorted. The
// groups sit in a power-of-two head table with chains, behind a bit filter of 64 bits a group,
// so that about one position in 64 of a changed region goes further than one bit test (with
// 32 bits the table's lookups, far apart in memory, cost as much as the rolling). A bit and a
// slot are the top bits of the same product, so a bit's groups all lie in one slot's chain.
// An entry leaves its group once found, a group its chain once empty, and its bit once no
// other group of the chain has it: a run of bytes whose blocks were all found rolls through
// the filter like a changed region.
class WeakIndex {
public:
    explicit WeakIndex(const BlockMap& map) : next_place_(map.blocks.size(), none) {
        std::vector<std::uint32_t> order;
        for (std::uint64_t i = 0; i < map.blocks.size(); ++i) {
            if (block_length(map, i) == map.block_size) order.push_back(static_cast<std::uint32_t>(i));
        }
        full_blocks_ = order.size();
        const auto sums = [&](std::uint32_t block) {
            const BlockSum& sum = map.blocks[block];
            return std::pair<std::uint32_t, const StrongSum&>(sum.weak, sum.strong);
        };
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return sums(a) != sums(b) ? sums(a) < sums(b) : a < b;
        });
        for (std::size_t i = 0; i < order.size(); ++i) {
            const BlockSum& sum = map.blocks[order[i]];
            const bool same_weak = i != 0 && map.blocks[order[i - 1]].weak == sum.weak;
            if (same_weak && map.blocks[order[i - 1]].strong == sum.strong) {
                next_place_[order[i - 1]] = order[i];
                continue;
            }
            if (!same_weak) groups_.push_back(Group{sum.weak, static_cast<std::uint32_t>(entries_.size()), 0, 0, none});
            entries_.push_back(Entry{sum.strong, order[i], false});
            ++groups_.back().entries;
            ++groups_.back().left;
        }
        const std::size_t slots = std::bit_ceil(std::max<std::size_t>(groups_.size() * 2, 16));
        slot_shift_ = 32 - std::countr_zero(slots);
        const std::size_t bits = std::bit_ceil(std::max<std::size_t>(groups_.size() * 64, 64));
        filter_shift_ = 32 - std::countr_zero(bits);
        filter_.assign(bits / 64, 0);
        heads_.assign(slots, none);
        for (std::uint32_t g = static_cast<std::uint32_t>(groups_.size()); g-- > 0;) {
            const std::uint32_t weak = groups_[g].weak;
            groups_[g].next = heads_[slot_of(weak)];
            heads_[slot_of(weak)] = g;
            set_bit(bit_of(weak), true);
        }
    }

    // The bit filter alone, small enough to copy into the rolling loop's registers.
    struct Filter {
        const std::uint64_t* words;
        int shift;
        bool may_hold(std::uint32_t weak) const {
            const std::uint32_t at = product(weak) >> shift;
            return (words[at / 64] >> (at % 64)) & 1U;
        }
    };
    Filter filter() const { return Filter{filter_.data(), filter_shift_}; }

    std::size_t full_blocks() const { return full_blocks_; }

    // The group of this weak sum still holding an entry to find, or `none`. Each group of the
    // slot's chain looked at is a step, added to `steps`.
    std::uint32_t group_of(std::uint32_t weak, std::uint64_t& steps) const {
        for (std::uint32_t g = heads_[slot_of(weak)]; g != none; g = groups_[g].next) {
            ++steps;
            if (groups_[g].weak == weak) return g;
        }
        return none;
    }

    // The entry of group `g` with this strong sum that is still to find, or `none`; the
    // halvings of the search are steps.
    std::uint32_t entry_of(std::uint32_t g, const StrongSum& strong, std::uint64_t& steps) const {
        const Group& group = groups_[g];
        auto first = entries_.begin() + group.first;
        auto last = first + group.entries;
        steps += static_cast<std::uint64_t>(std::bit_width(group.entries));
        const auto found = std::lower_bound(first, last, strong,
                                            [](const Entry& entry, const StrongSum& sum) { return entry.strong < sum; });
        if (found == last || found->strong != strong || found->found) return none;
        return static_cast<std::uint32_t>(found - entries_.begin());
    }

    // Calls `place(block)` for every block of the entry, then takes the entry out of the index.
    template <typename Place>
    void take(std::uint32_t g, std::uint32_t e, std::uint64_t& steps, const Place& place) {
        entries_[e].found = true;
        for (std::uint32_t block = entries_[e].first_block; block != none; block = next_place_[block]) place(block);
        if (--groups_[g].left == 0) unlink(g, steps);
    }

private:
    struct Entry {
        StrongSum strong;
        std::uint32_t first_block;  // then next_place_
        bool found;
    };
    struct Group {
        std::uint32_t weak;
        std::uint32_t first;    // its entries in entries_, sorted by strong sum
        std::uint32_t entries;
        std::uint32_t left;     // entries not found yet
        std::uint32_t next;     // the next group of the slot's chain
    };

    static std::uint32_t product(std::uint32_t weak) { return weak * 0x9e3779b1U; }
    std::uint32_t slot_of(std::uint32_t weak) const { return product(weak) >> slot_shift_; }
    std::uint32_t bit_of(std::uint32_t weak) const { return product(weak) >> filter_shift_; }
    void set_bit(std::uint32_t bit, bool on) {
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        filter_[bit / 64] = on ? filter_[bit / 64] | mask : filter_[bit / 64] & ~mask;
    }

    void unlink(std::uint32_t g, std::uint64_t& steps) {
        const std::uint32_t weak = groups_[g].weak;
        std::uint32_t* link = &heads_[slot_of(weak)];
        while (*link != g) link = &groups_[*link].next;
        *link = groups_[g].next;
        bool shared = false;
        for (std::uint32_t other = heads_[slot_of(weak)]; other != none && !shared; other = groups_[other].next) {
            ++steps;
            shared = bit_of(groups_[other].weak) == bit_of(weak);
        }
        if (!shared) set_bit(bit_of(weak), false);
    }

    int slot_shift_ = 0;
    int filter_shift_ = 0;
    std::size_t full_blocks_ = 0;
    std::vector<std::uint64_t> filter_;
    std::vector<std::uint32_t> heads_;
    std::vector<Group> groups_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> next_place_;  // per block: the next block of the same sums
};

class Matcher {
public:
    Matcher(const BlockMap& map, const StrongSumFunction& strong)
        : map_(map), strong_(strong), index_(map), sources_(map.blocks.size(), block_missing),
          full_left_(index_.full_blocks()), step_allowance_(4 * map.blocks.size() + (1U << 16)) {
        const std::uint64_t count = map.blocks.size();
        if (count != 0 && block_length(map, count - 1) != map.block_size) {
            tail_ = count - 1;
            tail_length_ = block_length(map, tail_);
        }
    }

    // Whether a full-length window's weak sum could be a block's still missing: one bit test,
    // where nearly every position of a changed region ends.
    WeakIndex::Filter filter() const { return index_.filter(); }

    // Full-length window at `data` (old file offset `offset`) whose weak sum the filter let
    // through: true when it matched a block.
    bool try_window(const char* data, std::uint64_t offset, std::uint32_t weak) {
        // A weak sum without a group stays without one (groups only leave the index): in a run
        // of bytes whose blocks were all found, a bit that another group shares costs nothing.
        if (absent_known_ && weak == absent_weak_) return false;
        // A run of equal bytes refused one position earlier, and the byte that came in is the
        // one that left: the same window, refused again without hashing it.
        const std::uint32_t size = map_.block_size;
        if (uniform_refused_at_ != block_missing && offset == uniform_refused_at_ + 1 && data[size - 1] == data[-1]) {
            uniform_refused_at_ = offset;
            return false;
        }
        // Chain steps are earned by the bytes scanned: a map made to crowd one slot costs at
        // most about one more look per position, and past that a window is not checked.
        if (steps_ > step_allowance_ + offset) return false;
        const std::uint32_t group = index_.group_of(weak, steps_);
        if (group == none) {
            absent_known_ = true;
            absent_weak_ = weak;
            return false;
        }
        if (wasted_budget_ < size) return false;
        const StrongSum sum = strong_(std::string_view(data, size));
        work_ += size;
        const std::uint32_t entry = index_.entry_of(group, sum, steps_);
        if (entry == none) {
            wasted_budget_ -= size;
            const bool uniform = std::memcmp(data, data + 1, size - 1) == 0;
            uniform_refused_at_ = uniform ? offset : block_missing;
            return false;
        }
        index_.take(group, entry, steps_, [&](std::uint32_t block) {
            sources_[block] = offset;
            --full_left_;
        });
        found_ = true;
        return true;
    }

    // The short last block at `data`, when it is still missing.
    void try_tail(const char* data, std::uint64_t offset) {
        if (tail_length_ == 0 || sources_[tail_] != block_missing) return;
        const std::string_view bytes(data, tail_length_);
        const BlockSum& expected = map_.blocks[tail_];
        work_ += tail_length_;
        if (weak_sum(bytes) == expected.weak && strong_(bytes) == expected.strong) {
            sources_[tail_] = offset;
            found_ = true;
        }
    }

    bool found_any() const { return found_; }
    // Every full-length block found: only the short last block may be left, which is looked
    // for right after a match and at the end of the file.
    bool full_blocks_found() const { return full_left_ == 0; }
    // The strong sums refused have used up their budget: no more window is checked.
    bool hashing_spent() const { return wasted_budget_ < map_.block_size; }
    bool all_found() const { return full_left_ == 0 && (tail_length_ == 0 || sources_[tail_] != block_missing); }

    // Work since the last look at the cancellation, for the scan's loop: bytes rolled, hashed
    // or skipped, and steps through the index.
    void add_work(std::uint64_t bytes) { work_ += bytes; }
    std::uint64_t work() const { return work_ + steps_ - steps_seen_; }
    void work_seen() {
        work_ = 0;
        steps_seen_ = steps_;
    }

    std::uint32_t tail_length() const { return tail_length_; }
    std::vector<std::uint64_t> take() { return std::move(sources_); }

private:
    const BlockMap& map_;
    const StrongSumFunction& strong_;
    WeakIndex index_;
    std::vector<std::uint64_t> sources_;
    std::uint64_t full_left_;
    // Bytes hashed for weak matches the strong sum refuses. Honest maps meet few such
    // collisions; a map made to collide at every position would hash a block per byte. Past
    // the object's size, weak matches are no longer checked.
    std::uint64_t wasted_budget_ = map_.object_size;
    // Chain steps and search halvings so far, against what the bytes scanned allow.
    std::uint64_t steps_ = 0;
    std::uint64_t steps_seen_ = 0;
    std::uint64_t step_allowance_;
    // The last window refused after hashing, when it was a run of equal bytes; block_missing
    // when not.
    std::uint64_t uniform_refused_at_ = block_missing;
    std::uint32_t absent_weak_ = 0;
    bool absent_known_ = false;
    std::uint64_t work_ = 0;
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
                                        std::uint64_t give_up_after, const CancelPredicate& cancelled) {
    return match_blocks_with(map, old_file, block_strong_sum, give_up_after, cancelled);
}

std::vector<std::uint64_t> match_blocks_with(const BlockMap& map, const ReadFunction& old_file,
                                             const StrongSumFunction& strong, std::uint64_t give_up_after,
                                             const CancelPredicate& cancelled) {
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
    // A look at the cancellation once enough work was done since the last one.
    bool stopped = false;
    const auto stop = [&] {
        if (!stopped && matcher.work() >= cancel_check_every) {
            matcher.work_seen();
            stopped = cancelled && cancelled();
        }
        return stopped;
    };

    bool fresh = true;
    std::uint32_t weak = 0;
    while (fill(window)) {
        if (give_up_after != 0 && base + at >= give_up_after && !matcher.found_any()) return matcher.take();
        if (fresh && matcher.tail_length() != 0 && held - at >= matcher.tail_length()) {
            matcher.try_tail(data + at, base + at);
        }
        if (matcher.all_found() || stop()) return matcher.take();
        if (matcher.full_blocks_found() || matcher.hashing_spent()) {
            // No window can match any more: only the end of the file is left to look at, for
            // the short last block.
            fresh = false;
            matcher.add_work(held - window - at);
            at = held - window;
            if (!fill(window + 1)) break;
            continue;
        }
        if (fresh) {
            weak = weak_sum(std::string_view(data + at, window));
            matcher.add_work(window);
            fresh = false;
        }
        if (matcher.filter().may_hold(weak) && matcher.try_window(data + at, base + at, weak)) {
            at += window;
            fresh = true;
            continue;
        }
        // Roll through the bytes held, one position at a time, until a match, the end of the
        // buffer or the next look at the cancellation.
        bool matched = false;
        while (at + window < held && !stop()) {
            const std::size_t last = std::min<std::size_t>(held - window, at + cancel_check_every);
            const Rolled rolled = roll_while_refused(reinterpret_cast<const unsigned char*>(data), at, last,
                                                     static_cast<std::uint32_t>(window), weak, matcher.filter());
            matcher.add_work(rolled.at - at);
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
        if (at + window < held) continue;  // stopped for the cancellation: seen at the loop's top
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
