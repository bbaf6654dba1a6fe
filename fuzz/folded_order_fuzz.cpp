// The folded sort against a comparison sort of folded copies, and the folded comparison against
// the comparison of folded copies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/folded_order.h"
#include "fuzz_support.h"
#include "literal_rules.h"

namespace {

std::size_t shared_prefix(std::string_view a, std::string_view b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    // The paths, one a line. The sort takes ASCII without zero bytes (what a manifest path can
    // hold and more), so the other bytes are brought into that range.
    std::string lines;
    lines.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<char>(data[i] & 0x7F);
        if (c != '\0') lines += c;
    }
    // The folded copy of all the lines at once: folding keeps every byte in its place and line
    // feeds as they are, so each path's folded copy lies at the path's own offset. One copy
    // instead of a few per path keeps the allocator out of the way (a 4 KB input holds up to
    // 4096 paths).
    const std::string folded_lines = literal::folded(lines);
    std::vector<std::string_view> paths;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        paths.emplace_back(lines.data() + start, end - start);
        if (end == lines.size()) break;
        start = end + 1;
    }
    const auto folded = [&](std::string_view path) {
        return std::string_view(folded_lines).substr(static_cast<std::size_t>(path.data() - lines.data()), path.size());
    };

    for (std::size_t i = 1; i < paths.size(); ++i) {
        const std::string_view a = paths[i - 1];
        const std::string_view b = paths[i];
        const int expected = folded(a).compare(folded(b));
        const int actual = compare_folded(a, b);
        fuzz::require((actual < 0) == (expected < 0) && (actual == 0) == (expected == 0),
                      "compare_folded orders as the folded copies",
                      [&] { return std::string(a) + " | " + std::string(b); });
        fuzz::require(common_folded_prefix(a, b) == shared_prefix(folded(a), folded(b)),
                      "common_folded_prefix counts as the folded copies",
                      [&] { return std::string(a) + " | " + std::string(b); });
    }

    std::vector<SortablePath> items;
    items.reserve(paths.size());
    for (const std::string_view path : paths) items.emplace_back(path);
    sort_folded(items);
    // The comparison sort works on the folded copies.
    std::vector<std::string_view> expected;
    expected.reserve(paths.size());
    for (const std::string_view path : paths) expected.push_back(folded(path));
    std::sort(expected.begin(), expected.end());
    // Nothing lost or duplicated: each sorted view is one of the input's paths, each once.
    std::vector<std::size_t> path_at(lines.size() + 1, paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        path_at[static_cast<std::size_t>(paths[i].data() - lines.data())] = i;
    std::vector<bool> seen(paths.size());
    fuzz::require(items.size() == paths.size(), "sort_folded keeps every path once");
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string_view path = items[i].path();
        const auto offset = static_cast<std::size_t>(path.data() - lines.data());
        // A view of the input's own path, or the folded copy below would be someone else's.
        fuzz::require(offset < path_at.size() && path_at[offset] < paths.size() &&
                          paths[path_at[offset]].size() == path.size() && !seen[path_at[offset]],
                      "sort_folded keeps every path once");
        seen[path_at[offset]] = true;
        const std::string_view path_folded = folded(path);
        // Paths equal once folded may come in either order; their folded forms may not.
        fuzz::require(path_folded == expected[i], "sort_folded orders as a comparison sort",
                      [&] { return std::string(path_folded) + " | " + std::string(expected[i]); });
        const std::size_t shared = i == 0 ? 0 : shared_prefix(folded(items[i - 1].path()), path_folded);
        fuzz::require(items[i].shared == shared, "sort_folded counts what neighbours share",
                      [&] { return std::string(path_folded) + " at " + std::to_string(i); });
    }
    return 0;
}
