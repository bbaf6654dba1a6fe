// An update whose large file is rebuilt from the installed copy: what crosses the network,
// and what the progress shows.
#include <gtest/gtest.h>

#include <vector>

#include "formats/block_match.h"
#include "transaction_fixture.h"

namespace valmorine::test {
namespace {

using PackUpdate = PackReleases;

TEST_F(PackUpdate, RebuildFetchesTheChangedRangesAndShowsThemAsTheTotal) {
    FakeTransport transport(new_pack_files);
    transport.serve_block_maps();
    std::vector<Progress> reports;
    install(new_release(), transport, never, [&](const Progress& report) { reports.push_back(report); });
    expect_new_release();

    EXPECT_EQ(transport.requested, std::vector<std::string>{});
    ASSERT_EQ(transport.ranges.size(), 2u);
    const std::uint64_t fetched = range_bytes(transport.ranges);
    const std::uint64_t map = block_map_bytes(testing_blocks::map_of(new_pack)).size();
    EXPECT_LT(fetched, new_pack.size() / 10);

    ASSERT_FALSE(reports.empty());
    for (const Progress& report : reports) {
        EXPECT_LE(report.done, report.total) << report.text;
        EXPECT_LE(report.transferred, map + fetched) << report.text;
    }
    // Once the map is read, the total is what is left to fetch.
    EXPECT_EQ(reports.front().text, "Telechargement : data/pack.bin");
    EXPECT_EQ(reports.front().total, fetched);
    EXPECT_EQ(reports.front().transferred, map);
    EXPECT_EQ(reports.back().text, "Client verifie");
    EXPECT_EQ(reports.back().done, fetched);
    EXPECT_EQ(reports.back().total, fetched);
    EXPECT_EQ(reports.back().transferred, map + fetched);
}

// Without maps the same update downloads the pack whole, as before.
TEST_F(PackUpdate, WithoutAMapThePackComesWhole) {
    FakeTransport transport(new_pack_files);
    Progress last;
    install(new_release(), transport, never, [&](const Progress& report) { last = report; });
    expect_new_release();
    EXPECT_EQ(transport.requested, std::vector<std::string>{"data/pack.bin"});
    EXPECT_EQ(last.total, new_pack.size());
    EXPECT_EQ(last.transferred, new_pack.size());
}

}  // namespace
}  // namespace valmorine::test
