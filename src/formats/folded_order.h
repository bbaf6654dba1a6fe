// Manifest paths ordered as their ASCII-folded forms order, without making folded copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace valmorine {

// How many leading bytes the folded forms of a and b share.
std::size_t common_folded_prefix(std::string_view a, std::string_view b);

// <0, 0 or >0 as the folded forms of a and b compare byte by byte, a shorter prefix first.
int compare_folded(std::string_view a, std::string_view b);

inline bool folded_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compare_folded(a, b) == 0;
}

// A path to sort, with the room the sort works in, so that sorting allocates nothing. Sizes are
// kept in 32 bits: a manifest path has at most 180 bytes.
struct SortablePath {
    explicit SortablePath(std::string_view path) : data(path.data()), size(static_cast<std::uint32_t>(path.size())) {}

    std::string_view path() const { return {data, size}; }

    const char* data;  // ASCII
    std::uint32_t size;
    // Once sorted: how many folded bytes the path shares with the one before it (0 for the
    // first). The sort learns it on the way, mostly without looking at the bytes again.
    std::uint32_t shared = 0;
    std::uint64_t key = 0;  // the sort's own
};

// Sorts into the order of compare_folded, and fills `shared`. Paths of a release share long
// folder prefixes, which a comparison sort would walk again at every comparison; this sort walks
// each prefix once.
void sort_folded(std::span<SortablePath> paths);

}  // namespace valmorine
