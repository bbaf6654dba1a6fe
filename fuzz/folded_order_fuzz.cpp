// The folded sort against a comparison sort of folded copies, and the folded comparison against
// the comparison of folded copies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/folded_order.h"
#include "fuzz_support.h"
#include "literal_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    // The paths, one a line. The sort takes ASCII without zero bytes (what a manifest path can
    // hold and more), so the other bytes are brought into that range.
    std::vector<std::string> paths(1);
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<char>(data[i] & 0x7F);
        if (c == '\n') {
            paths.emplace_back();
        } else if (c != '\0') {
            paths.back() += c;
        }
    }

    for (std::size_t i = 1; i < paths.size(); ++i) {
        const std::string& a = paths[i - 1];
        const std::string& b = paths[i];
        const int expected = literal::folded(a).compare(literal::folded(b));
        const int actual = compare_folded(a, b);
        fuzz::require((actual < 0) == (expected < 0) && (actual == 0) == (expected == 0),
                      "compare_folded orders as the folded copies", a + " | " + b);
        fuzz::require(common_folded_prefix(a, b) == literal::shared_folded_prefix(a, b),
                      "common_folded_prefix counts as the folded copies", a + " | " + b);
    }

    std::vector<SortablePath> items;
    for (const std::string& path : paths) items.emplace_back(path);
    sort_folded(items);
    // The comparison sort works on folded copies made once.
    std::vector<std::string> expected;
    for (const std::string& path : paths) expected.push_back(literal::folded(path));
    std::sort(expected.begin(), expected.end());
    std::string previous;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string path = literal::folded(items[i].path());
        // Paths equal once folded may come in either order; their folded forms may not.
        fuzz::require(path == expected[i], "sort_folded orders as a comparison sort",
                      path + " | " + expected[i]);
        const std::size_t shared =
            i == 0 ? 0
                   : static_cast<std::size_t>(
                         std::mismatch(previous.begin(), previous.end(), path.begin(), path.end())
                             .first -
                         previous.begin());
        fuzz::require(items[i].shared == shared, "sort_folded counts what neighbours share",
                      path + " at " + std::to_string(i));
        previous = path;
    }
    // Nothing lost or duplicated: the sorted views are the input's paths.
    std::vector<std::string> sorted_paths;
    for (const SortablePath& item : items) sorted_paths.emplace_back(item.path());
    std::vector<std::string> a = paths;
    std::sort(a.begin(), a.end());
    std::sort(sorted_paths.begin(), sorted_paths.end());
    fuzz::require(a == sorted_paths, "sort_folded keeps every path once");
    return 0;
}
