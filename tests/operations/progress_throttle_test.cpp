#include "core/progress_throttle.h"

#include <gtest/gtest.h>

namespace valmorine {
namespace {

using namespace std::chrono_literals;

TEST(ProgressThrottle, OneRecordPer150MillisecondsPlusEveryCompleteOne) {
    const auto start = ProgressThrottle::Clock::time_point{} + 10s;
    ProgressThrottle throttle(start);
    const Progress partial{"x", 1, 10, 0};
    const Progress complete{"x", 10, 10, 0};
    const Progress unknown{"x", 0, 0, 0};  // done equals total: complete
    const struct {
        std::chrono::milliseconds at;
        Progress record;
        bool forwarded;
    } steps[] = {
        {100ms, partial, false},                           // the first 150 ms after the start are dropped
        {150ms, partial, false},                           // exactly 150 ms is not more than 150 ms
        {151ms, partial, true},  {152ms, complete, true},  // complete, 1 ms later
        {200ms, partial, false},                           // the complete record restarted the interval
        {250ms, unknown, true},  {401ms, partial, true},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(throttle.forward(step.record, start + step.at), step.forwarded) << step.at.count();
    }
}

}  // namespace
}  // namespace valmorine
