/*
 * Feeds TimeLeft chosen instants and byte counts, then checks when it gives an estimate and of how
 * many seconds. One object serves a whole sequence, since each answer depends on the samples given
 * before it, in time order. The tests pass the instants themselves instead of reading a clock, so
 * nothing has to wait.
 */
#include "app/time_left.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace valmorine {
namespace {

using namespace std::chrono_literals;
using Clock = TimeLeft::Clock;

struct Sample {
    std::chrono::milliseconds at;
    std::uint64_t done;
    std::optional<long long> left;  // seconds, when the estimate must be shown
};

// At 3000 ms, 3000000 bytes of 10000000 leave 7000000, so 7 s at 1 MB/s. With a total of 4500000
// the rest takes 1.5 s, shown as 2. After the count drops to 100, one more second is too short a
// measure to show anything.
TEST(TimeLeft, ShownOnlyOnceTheRateIsSteady) {
    struct Sequence {
        const char* name;
        std::uint64_t total;
        std::vector<Sample> samples;
    };
    const std::vector<Sequence> sequences = {
        {"a steady 1 MB/s, shown once 3 s are measured",
         10000000,
         {{0ms, 0, {}}, {1000ms, 1000000, {}}, {2000ms, 2000000, {}}, {3000ms, 3000000, 7}, {4000ms, 4000000, 6},
          {5000ms, 5000000, 5}}},
        {"a burst then a slow line: no promise until the rate settles",
         10000000,
         {{0ms, 0, {}}, {500ms, 3000000, {}}, {3000ms, 3100000, {}}, {4000ms, 3200000, {}}, {5000ms, 3300000, {}}}},
        {"a stalled line shows nothing",
         10000000,
         {{0ms, 0, {}}, {1000ms, 0, {}}, {4000ms, 0, {}}, {5000ms, 0, {}}}},
        {"rounded up to the next second", 4500000, {{0ms, 0, {}}, {1000ms, 1000000, {}}, {3000ms, 3000000, 2}}},
        {"an unknown total or a finished count shows nothing",
         0,
         {{0ms, 0, {}}, {1000ms, 1000000, {}}, {3000ms, 3000000, {}}, {4000ms, 4000000, {}}}},
        {"a count that goes back starts the measure again",
         10000000,
         {{0ms, 0, {}}, {1000ms, 1000000, {}}, {3000ms, 3000000, 7}, {5000ms, 100, {}}, {6000ms, 1000100, {}}}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        TimeLeft estimate;
        const Clock::time_point start{};
        for (const Sample& sample : sequence.samples) {
            const auto left = estimate.sample(start + sample.at, sample.done, sequence.total);
            EXPECT_EQ(left.has_value(), sample.left.has_value()) << "at " << sample.at.count() << " ms";
            // Both values are read only when both exist; a mismatch in presence is already
            // reported above, and the later samples still run.
            if (left && sample.left) {
                EXPECT_EQ(left->count(), *sample.left) << "at " << sample.at.count() << " ms";
            }
        }
    }
}

TEST(TimeLeft, TheRateIsThatOfTheLastTenSeconds) {
    TimeLeft estimate;
    const Clock::time_point start{};
    std::optional<std::chrono::seconds> left;
    // 1 MB/s for 20 s, then 2 MB/s: once the fast part fills the last 10 s, the estimate follows it.
    std::uint64_t done = 0;
    // Each count is sampled before it grows: 20000000 at second 20, 60000000 at second 40. The
    // 140000000 left take 70 s at 2 MB/s, where the average since the start, 1.5 MB/s, would give
    // about 94 s.
    for (int second = 0; second <= 40; ++second) {
        left = estimate.sample(start + std::chrono::seconds(second), done, 200000000);
        done += second < 20 ? 1000000 : 2000000;
    }
    ASSERT_TRUE(left.has_value());
    const std::uint64_t at_forty = 20000000 + 20 * 2000000;
    EXPECT_EQ(left->count(), static_cast<long long>((200000000 - at_forty) / 2000000));
}

}  // namespace
}  // namespace valmorine
