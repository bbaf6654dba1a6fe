#include "release/folded_order.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "release/ascii_words.h"

namespace valmorine {
namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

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

constexpr std::size_t small_range = 16;

// Every path of the range has the same folded first `depth` bytes, none is shorter, and each
// key holds the next eight: keys decide, and only equal keys of paths that go on need the bytes.
void insertion_sort(SortablePath* paths, std::size_t count, std::size_t depth) {
    const auto less = [depth](const SortablePath& a, const SortablePath& b) {
        if (a.key != b.key) return a.key < b.key;
        if (ends_here(a.key)) return false;  // the same folded path
        return compare_folded(a.path.substr(depth + 8), b.path.substr(depth + 8)) < 0;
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
}

// Multikey quicksort on eight bytes at a time: a three-way split on the key at `depth`, then the
// middle part, whose keys are all equal, goes on at the next eight bytes. The outer parts recurse
// with one split less of budget; when it runs out (pivots that keep missing the middle), the rest
// is left to a plain comparison sort, so neither time nor stack depth can blow up.
void sort_range(SortablePath* paths, std::size_t count, std::size_t depth, int budget) {
    while (count > small_range) {
        if (budget == 0) {
            std::sort(paths, paths + count, [depth](const SortablePath& a, const SortablePath& b) {
                return compare_folded(a.path.substr(depth), b.path.substr(depth)) < 0;
            });
            return;
        }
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

        paths += less;
        count = greater - less;
        // All the same folded path, already in order.
        if (ends_here(pivot)) return;
        // The middle part goes on past every byte its paths share, not merely these eight: paths
        // of one folder share its whole name, and a step per eight bytes of it would visit every
        // path once more per step.
        std::size_t shared = std::string_view::npos;
        for (std::size_t k = 1; k < count && shared > 8; ++k) {
            shared = std::min(shared, common_folded_prefix(paths[0].path.substr(depth),
                                                           paths[k].path.substr(depth)));
        }
        depth += count > 1 ? shared / 8 * 8 : 8;
        for (std::size_t k = 0; k < count; ++k) paths[k].key = key_at(paths[k].path, depth);
    }
    insertion_sort(paths, count, depth);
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
            if (x == y || (((x | y) & ascii_words::top_bits) == 0 &&
                           ascii_words::fold(x) == ascii_words::fold(y))) {
                i += 8;
                continue;
            }
        }
        if (fold(a[i]) == fold(b[i])) {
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
        const auto x = static_cast<unsigned char>(fold(a[i]));
        const auto y = static_cast<unsigned char>(fold(b[i]));
        return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

void sort_folded(std::span<SortablePath> paths) {
    for (SortablePath& item : paths) item.key = key_at(item.path, 0);
    int budget = 2;
    for (std::size_t n = paths.size(); n > 1; n /= 2) budget += 2;
    sort_range(paths.data(), paths.size(), 0, budget);
}

}  // namespace valmorine
