// The share of the line a preload takes: measured unpaced first, then held on average.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "transport/paced_transport.h"

namespace valmorine {
namespace {
using namespace std::chrono;
using Clock = RateShare::Clock;

struct Step {
    std::uint64_t bytes;
    milliseconds at;      // since the start
    milliseconds pause;   // expected
};

struct ShareCase {
    const char* name;
    unsigned share;
    std::vector<Step> steps;
    double measured;  // bytes per second, 0 when not measured yet
};

void PrintTo(const ShareCase& share, std::ostream* out) { *out << share.name; }

class RateShareRule : public testing::TestWithParam<ShareCase> {};

TEST_P(RateShareRule, PausesToHoldTheShareOfTheMeasuredLine) {
    const Clock::time_point start{};
    RateShare rate(GetParam().share, start);
    for (const Step& step : GetParam().steps) {
        EXPECT_EQ(rate.pause_after(step.bytes, start + step.at).count(), step.pause.count()) << step.at.count();
    }
    if (GetParam().measured == 0) {
        EXPECT_FALSE(rate.measured());
    } else {
        ASSERT_TRUE(rate.measured());
        EXPECT_DOUBLE_EQ(*rate.measured(), GetParam().measured);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shares, RateShareRule,
    testing::Values(
        ShareCase{"UnpacedWhileMeasuring", 50, {{100000, 500ms, 0ms}, {100000, 1900ms, 0ms}}, 0},
        // 2 MB in the first two seconds: 1 MB/s; half of it is 500 kB/s.
        ShareCase{"HalfOfTheLine",
                  50,
                  {{2000000, 2000ms, 0ms}, {500000, 2000ms, 1000ms}, {500000, 3000ms, 1000ms}, {250000, 4500ms, 0ms}},
                  1000000},
        // 4 MiB before two seconds end the measure early.
        ShareCase{"FastLineMeasuredOnItsFirstMebibytes",
                  25,
                  {{4u << 20, 1000ms, 0ms}, {(4u << 20) / 4, 1000ms, 1000ms}},
                  4194304},
        // A line slower than the share needs no pause at all.
        ShareCase{"SlowerThanTheShare", 50, {{1000000, 2000ms, 0ms}, {100000, 3000ms, 0ms}}, 500000}),
    [](const testing::TestParamInfo<ShareCase>& share) { return std::string(share.param.name); });

// A transport that reports a download in blocks, for the pacing around it.
struct BlockTransport final : Transport {
    std::string fetch_metadata(std::string_view, std::uint32_t) override { return {}; }
    void download_object(const FileEntry&, const std::filesystem::path&, const CancelPredicate&,
                         const ProgressCallback& progress) override {
        for (std::uint64_t sent = 65536; sent <= 65536 * 4; sent += 65536) progress({"Telechargement", sent, 0, sent});
    }
};

TEST(PacedTransport, ForwardsEveryReportAndNeverPausesAtTheFullShare) {
    BlockTransport inner;
    std::vector<milliseconds> pauses;
    PacedTransport paced(inner, 100, [&](milliseconds pause) { pauses.push_back(pause); });
    std::vector<std::uint64_t> reported;
    paced.download_object(FileEntry{}, {}, [] { return false; },
                          [&](const Progress& report) { reported.push_back(report.transferred); });
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{65536, 131072, 196608, 262144}));
    EXPECT_TRUE(pauses.empty());
}

}  // namespace
}  // namespace valmorine
