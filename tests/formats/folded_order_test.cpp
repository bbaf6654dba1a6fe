/*
 * Checks compare_folded, common_folded_prefix and sort_folded against slow versions that
 * lower-case whole copies and then work on plain strings. A table covers the two pair functions,
 * while generated path lists go through expect_sorted_as_by_comparison, which sorts the same views
 * again with std::stable_sort. The views do not own their text, so the string vectors behind them
 * must stay alive and unchanged until that helper returns. The random seeds are fixed, so the
 * generated paths are the same on each run.
 */
#include "formats/folded_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace valmorine {
namespace {

// Shifts A to Z by 32 and leaves other bytes alone, so no locale takes part. The order depends on
// it: Z (90) sorts before _ (95) as a raw byte, but folds to z (122) and sorts after it.
std::string folded(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return lower;
}

TEST(CompareFolded, OrdersAsTheFoldedBytes) {
    struct Case {
        std::string a;
        std::string b;
    };
    // @ (64) and [ (91) sit just outside A to Z, where a loose range test would shift them too.
    // The pairs that agree on eight letters first differ at the ninth byte, or end there.
    const std::vector<Case> cases = {{"a", "a"},
                                     {"A", "a"},
                                     {"a", "b"},
                                     {"B", "a"},
                                     {"ab", "abc"},
                                     {"abcdefgh", "ABCDEFGHi"},
                                     {"abcdefgh/x", "abcdefgh x"},
                                     {"Z", "_"},
                                     {"z", "_"},
                                     {"[", "a"},
                                     {"@", "A"},
                                     {"longprefixXyz/1", "LONGPREFIXxyz/2"},
                                     {"", "a"},
                                     {"", ""}};
    for (const Case& item : cases) {
        const int expected = folded(item.a).compare(folded(item.b));
        const int actual = compare_folded(item.a, item.b);
        // Only signs are compared, because a three-way comparison may return any negative or
        // positive number.
        EXPECT_EQ(actual < 0, expected < 0) << item.a << " | " << item.b;
        EXPECT_EQ(actual == 0, expected == 0) << item.a << " | " << item.b;
        const std::string lower_a = folded(item.a);
        const std::string lower_b = folded(item.b);
        // The four-iterator form stops at the end of the shorter text, so abcdefgh against
        // ABCDEFGHi counts 8 and an empty text counts 0.
        const auto mismatch = std::mismatch(lower_a.begin(), lower_a.end(), lower_b.begin(), lower_b.end());
        EXPECT_EQ(common_folded_prefix(item.a, item.b), static_cast<std::size_t>(mismatch.first - lower_a.begin()))
            << item.a << " | " << item.b;
    }
}

// Paths built from few pieces, so that long shared prefixes, case-only differences, paths that
// are prefixes of others and exact repeats all occur, at every offset within eight bytes.
std::vector<std::string> random_paths(std::mt19937& random, std::size_t count) {
    const std::vector<std::string> pieces = {"a", "A", "b", "ab/", "aB/",     "Ab",        "/", " ",
                                             ".", "_", "z", "Z",   "abcdefg", "ABCDEFGH/", "0", "9"};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) {
        std::string path;
        const std::size_t length = 1 + random() % 30;
        for (std::size_t k = 0; k < length; ++k) path += pieces[random() % pieces.size()];
        paths.push_back(path);
        // About one path in eight is followed by its folded copy, so the result can hold more than
        // count entries. A path already in lower case gives an exact repeat.
        if (random() % 8 == 0) paths.push_back(folded(path));
    }
    return paths;
}

void expect_sorted_as_by_comparison(std::vector<std::string_view> paths) {
    std::vector<std::string_view> expected = paths;
    std::stable_sort(expected.begin(), expected.end(),
                     [](std::string_view a, std::string_view b) { return folded(a) < folded(b); });
    std::vector<SortablePath> items;
    for (const std::string_view path : paths) items.emplace_back(path);
    sort_folded(items);
    for (std::size_t i = 0; i < items.size(); ++i) paths[i] = items[i].path();
    ASSERT_EQ(paths.size(), expected.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Paths equal once folded may come in either order; their folded forms may not.
        ASSERT_EQ(folded(paths[i]), folded(expected[i])) << "at " << i;
        // What each path shares with the one before it, counted the plain way.
        std::size_t shared = 0;
        // The first item has no predecessor and must report 0; AB/y after ab/x must report 3.
        if (i > 0) {
            const std::string a = folded(paths[i - 1]);
            const std::string b = folded(paths[i]);
            while (shared < a.size() && shared < b.size() && a[shared] == b[shared]) ++shared;
        }
        ASSERT_EQ(items[i].shared, shared) << "at " << i << ": " << paths[i];
    }
    // Same multiset: sorting neither lost nor invented a path.
    std::vector<std::string_view> raw_sorted = paths;
    // expected was only reordered, so it still stands for the input. Comparing raw bytes catches
    // an A returned in place of an a, which the folded comparison above lets through.
    std::vector<std::string_view> raw_expected = expected;
    std::sort(raw_sorted.begin(), raw_sorted.end());
    std::sort(raw_expected.begin(), raw_expected.end());
    EXPECT_EQ(raw_sorted, raw_expected);
}

TEST(SortFolded, MatchesAComparisonSortOnRandomPaths) {
    std::mt19937 random(20261217);
    for (int round = 0; round < 200; ++round) {
        const std::vector<std::string> paths = random_paths(random, 1 + random() % 400);
        expect_sorted_as_by_comparison({paths.begin(), paths.end()});
    }
}

// Orders that make a quicksort's pivots miss, and ranges where every key is equal.
TEST(SortFolded, HandlesPathologicalOrders) {
    std::mt19937 random(7);
    std::vector<std::string> paths = random_paths(random, 3000);
    std::sort(paths.begin(), paths.end(),
              [](const std::string& a, const std::string& b) { return folded(a) < folded(b); });
    expect_sorted_as_by_comparison({paths.begin(), paths.end()});
    std::reverse(paths.begin(), paths.end());
    expect_sorted_as_by_comparison({paths.begin(), paths.end()});

    const std::vector<std::string> same(500, "Data/Maps/Level01.bin");
    expect_sorted_as_by_comparison({same.begin(), same.end()});

    // One shared 170-byte prefix, then case-mixed tails of every length.
    std::vector<std::string> deep;
    const std::string prefix = std::string(85, 'a') + std::string(85, 'B');
    for (int i = 0; i < 2000; ++i) {
        // i = 13 gives two x and then 13, while i = 12 gives one X and then 12. The pattern starts
        // again after 814 entries, so equal paths occur among the 2000.
        deep.push_back(prefix + std::string(static_cast<std::size_t>(i % 11), i % 2 ? 'x' : 'X') +
                       std::to_string(i % 37));
    }
    std::shuffle(deep.begin(), deep.end(), random);
    expect_sorted_as_by_comparison({deep.begin(), deep.end()});
}

}  // namespace
}  // namespace valmorine
