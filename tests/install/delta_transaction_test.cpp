// An update whose large file is rebuilt from the installed copy: what crosses the network,
// and what the progress shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/block_match.h"
#include "support/portable_support.h"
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

// Nothing of a rebuild is left in the staging folder.
bool no_work_file(const std::filesystem::path& stage) {
    if (!std::filesystem::exists(stage)) return true;
    for (const auto& file : std::filesystem::recursive_directory_iterator(stage)) {
        if (file.path().filename() == ".delta") return false;
    }
    return true;
}

// A cancellation while the installed copy is scanned is seen at the scan's next read: the
// staging ends as cancelled before any range is planned, and nothing more is fetched.
TEST_F(PackUpdate, CancellationDuringTheScanEndsTheStaging) {
    FakeTransport transport(new_pack_files);
    transport.serve_block_maps();
    bool map_read = false;
    transport.on_event = [&](const std::string& event) { map_read = map_read || event == "map"; };
    // True from the second look after the map on: the scan reads 1 MiB at a time, so this
    // is its second read of the 2 MiB copy.
    int looks = 0;
    const auto cancelled = [&] { return map_read && ++looks >= 2; };
    std::vector<Progress> reports;
    EXPECT_EQ(error_message([&] {
                  install(new_release(), transport, cancelled,
                          [&](const Progress& report) { reports.push_back(report); });
              }),
              "Telechargement annule");
    expect_old_release();
    EXPECT_TRUE(map_read);
    EXPECT_EQ(transport.ranges, std::vector<ByteRange>{});
    EXPECT_EQ(transport.requested, std::vector<std::string>{});
    // The rebuild reports its total once the scan is over: it never got there.
    for (const Progress& report : reports) EXPECT_NE(report.text, "Telechargement : data/pack.bin");
    EXPECT_TRUE(no_work_file(state("stage")));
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
