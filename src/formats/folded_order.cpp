#include "formats/folded_order.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "formats/ascii_words.h"

namespace valmorine {
namespace {

// Eight folded bytes of the path from `depth` on, as a number that orders as the bytes do; the
// bytes past the end are zero, which no path holds, so a path that ends sorts first.
std::uint64_t key_at(std::string_view path, std::size_t depth) {
    std::uint64_t word = 0;
    if (path.size() >= depth + 8) {
        word = ascii_words::load(path.data() + depth);
    } else {
        // Byte by byte, so that nothing past the path is read.
        for (std::size_t i = path.size(); i-- > depth;) {
            word = (word << 8) | static_cast<unsigned char>(path[i]);
        }
    }
    // The first byte of the path is the word's low byte; swapping puts it on top.
    return ascii_words::byte_swap(ascii_words::fold(word));
}

// A key whose last byte is zero: the path ends within these eight bytes.
bool ends_here(std::uint64_t key) { return (key & 0xFF) == 0; }

// The last byte the keys of a sort range can look at; past it, paths are left to a comparison
// sort, so that the recursion stays shallow whatever the paths.
constexpr std::size_t deepest_key = 4096;

constexpr std::size_t small_range = 16;

// For a range sorted by comparison, whose paths all share their first `depth` folded bytes and
// whose keys hold the next eight: the keys tell most of what neighbours share.
void fill_shared(SortablePath* paths, std::size_t count, std::size_t depth) {
    for (std::size_t k = 1; k < count; ++k) {
        const SortablePath& left = paths[k - 1];
        SortablePath& right = paths[k];
        std::size_t shared = depth;
        if (left.key != right.key) {
            shared += static_cast<std::size_t>(std::countl_zero(left.key ^ right.key)) / 8;
        } else if (ends_here(left.key)) {
            shared = right.size;  // the same folded path
        } else {
            shared += 8 + common_folded_prefix(left.path().substr(depth + 8), right.path().substr(depth + 8));
        }
        right.shared = static_cast<std::uint32_t>(shared);
    }
}

// Two neighbours that a split at `depth` put in different parts share `depth` bytes and the
// leading bytes on which their keys there agree.
void fill_shared_at_split(SortablePath& left, SortablePath& right, std::size_t depth) {
    const std::uint64_t differing = key_at(left.path(), depth) ^ key_at(right.path(), depth);
    right.shared = static_cast<std::uint32_t>(depth + std::countl_zero(differing) / 8);
}

// Every path of the range has the same folded first `depth` bytes, none is shorter, and each
// key holds the next eight: keys decide, and only equal keys of paths that go on need the bytes.
void insertion_sort(SortablePath* paths, std::size_t count, std::size_t depth) {
    const auto less = [depth](const SortablePath& a, const SortablePath& b) {
        if (a.key != b.key) return a.key < b.key;
        if (ends_here(a.key)) return false;  // the same folded path
        return compare_folded(a.path().substr(depth + 8), b.path().substr(depth + 8)) < 0;
    };
    for (std::size_t k = 1; k < count; ++k) {
        const SortablePath moving = paths[k];
        std::size_t j = k;
        while (j > 0 && less(moving, paths[j - 1])) {
            paths[j] = paths[j - 1];
            --j;
        }
        paths[j] = moving;
    }
    fill_shared(paths, count, depth);
}

void comparison_sort(SortablePath* paths, std::size_t count, std::size_t depth) {
    std::sort(paths, paths + count, [depth](const SortablePath& a, const SortablePath& b) {
        return compare_folded(a.path().substr(depth), b.path().substr(depth)) < 0;
    });
    fill_shared(paths, count, depth);
}

// Multikey quicksort on eight bytes at a time: a three-way split on the key at `depth`; the
// outer parts are sorted at the same depth, the middle part, whose keys are all equal, past
// every byte its paths share. The outer parts recurse with one split less of budget; when it
// runs out (pivots that keep missing the middle), the rest is left to a comparison sort, so
// neither time nor stack depth can blow up. Fills `shared` for all paths but the first, which
// belongs to the caller's split.
void sort_range(SortablePath* paths, std::size_t count, std::size_t depth, int budget) {
    if (count <= small_range) return insertion_sort(paths, count, depth);
    if (budget == 0 || depth > deepest_key) return comparison_sort(paths, count, depth);

    std::uint64_t low = paths[0].key;
    std::uint64_t middle = paths[count / 2].key;
    std::uint64_t high = paths[count - 1].key;
    if (low > middle) std::swap(low, middle);
    if (middle > high) std::swap(middle, high);
    if (low > middle) std::swap(low, middle);
    const std::uint64_t pivot = middle;

    // [0, less) < pivot, [less, i) == pivot, [greater, count) > pivot.
    std::size_t less = 0;
    std::size_t i = 0;
    std::size_t greater = count;
    while (i < greater) {
        if (paths[i].key < pivot) {
            std::swap(paths[less++], paths[i++]);
        } else if (paths[i].key > pivot) {
            std::swap(paths[i], paths[--greater]);
        } else {
            ++i;
        }
    }
    sort_range(paths, less, depth, budget - 1);
    sort_range(paths + greater, count - greater, depth, budget - 1);

    SortablePath* const equal = paths + less;
    const std::size_t equal_count = greater - less;
    if (ends_here(pivot)) {
        // All the same folded path, already in order.
        for (std::size_t k = 1; k < equal_count; ++k) equal[k].shared = equal[k].size;
    } else {
        // Paths of one folder share its whole name, and a step per eight bytes of it would
        // visit every path once more per step.
        std::size_t shared = std::string_view::npos;
        for (std::size_t k = 1; k < equal_count && shared > 8; ++k) {
            shared =
                std::min(shared, common_folded_prefix(equal[0].path().substr(depth), equal[k].path().substr(depth)));
        }
        const std::size_t next_depth = depth + (equal_count > 1 ? shared / 8 * 8 : 8);
        for (std::size_t k = 0; k < equal_count; ++k) {
            equal[k].key = key_at(equal[k].path(), next_depth);
        }
        sort_range(equal, equal_count, next_depth, budget);
    }
    if (less > 0) fill_shared_at_split(paths[less - 1], paths[less], depth);
    if (greater < count) fill_shared_at_split(paths[greater - 1], paths[greater], depth);
}

}  // namespace

std::size_t common_folded_prefix(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < common) {
        // A word at a time while the words are equal raw or once folded (folding words is for
        // ASCII only); the byte where they part is found one byte at a time.
        if (common - i >= 8) {
            const std::uint64_t x = ascii_words::load(a.data() + i);
            const std::uint64_t y = ascii_words::load(b.data() + i);
            if (x == y || (((x | y) & ascii_words::top_bits) == 0 && ascii_words::fold(x) == ascii_words::fold(y))) {
                i += 8;
                continue;
            }
        }
        if (ascii_words::fold_char(a[i]) == ascii_words::fold_char(b[i])) {
            ++i;
        } else {
            break;
        }
    }
    return i;
}

int compare_folded(std::string_view a, std::string_view b) {
    const std::size_t i = common_folded_prefix(a, b);
    if (i < a.size() && i < b.size()) {
        const auto x = static_cast<unsigned char>(ascii_words::fold_char(a[i]));
        const auto y = static_cast<unsigned char>(ascii_words::fold_char(b[i]));
        return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

void sort_folded(std::span<SortablePath> paths) {
    for (SortablePath& item : paths) item.key = key_at(item.path(), 0);
    int budget = 2;
    for (std::size_t n = paths.size(); n > 1; n /= 2) budget += 2;
    sort_range(paths.data(), paths.size(), 0, budget);
    if (!paths.empty()) paths[0].shared = 0;
}

}  // namespace valmorine
