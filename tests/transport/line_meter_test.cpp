// What the transport's requests tell of the line: the shortest of the recent answers' waits,
// and what the timed bodies brought per second; short bodies do not count.
#include <gtest/gtest.h>

#include <chrono>

#include "transport/line_meter.h"

namespace valmorine {
namespace {

using std::chrono::microseconds;

TEST(LineMeter, NothingMeasuredSaysNothing) {
    const LineMeter meter;
    const LineFigures line = meter.figures();
    EXPECT_FALSE(line.request_seconds.has_value());
    EXPECT_FALSE(line.bytes_per_second.has_value());
}

TEST(LineMeter, RequestTimeIsTheShortestOfTheRecentAnswers) {
    LineMeter meter;
    // Slow answers (a handshake that lost a packet, headers queued behind other bodies) do
    // not make the round trip longer.
    for (const int ms : {100, 104, 2000, 98, 102}) meter.request_answered(microseconds(ms * 1000));
    ASSERT_TRUE(meter.figures().request_seconds.has_value());
    EXPECT_DOUBLE_EQ(*meter.figures().request_seconds, 0.098);
    // Only the last fifteen count: a line that got slower is seen as it is now.
    for (int k = 0; k < 15; ++k) meter.request_answered(microseconds(200000));
    EXPECT_DOUBLE_EQ(*meter.figures().request_seconds, 0.2);
}

TEST(LineMeter, ThroughputIsWhatTheTimedBodiesBroughtPerSecond) {
    LineMeter meter;
    meter.body_received(2000000, microseconds(1000000), microseconds(1100000));
    meter.body_received(1000000, microseconds(1000000), microseconds(1100000));
    ASSERT_TRUE(meter.figures().bytes_per_second.has_value());
    EXPECT_DOUBLE_EQ(*meter.figures().bytes_per_second, 1.5e6);
}

// Until a long body is timed, short ones (a rebuild's ranges) tell the line by the time their
// requests took beyond the usual wait for an answer, once there are a few of them.
TEST(LineMeter, ShortBodiesCountByWhatTheyAddToARequest) {
    LineMeter meter;
    for (int k = 0; k < 3; ++k) meter.request_answered(microseconds(50000));
    meter.body_received(30000, microseconds(0), microseconds(60000));
    meter.body_received(30000, microseconds(0), microseconds(60000));
    EXPECT_FALSE(meter.figures().bytes_per_second.has_value());
    meter.body_received(30000, microseconds(0), microseconds(60000));
    // 90000 bytes in 3 x 10 ms beyond the 50 ms answers.
    ASSERT_TRUE(meter.figures().bytes_per_second.has_value());
    EXPECT_DOUBLE_EQ(*meter.figures().bytes_per_second, 3e6);
    // A long body, once timed, is what counts.
    meter.body_received(1000000, microseconds(500000), microseconds(550000));
    EXPECT_DOUBLE_EQ(*meter.figures().bytes_per_second, 2e6);
}

// A long body tells the line while it still arrives: what it has brought so far, once past
// its first pieces; the short bodies' reading (the whole line's) gives way to it, and a body
// that has ended to that.
TEST(LineMeter, ALongBodyCountsWhileItFlows) {
    LineMeter meter;
    for (int k = 0; k < 3; ++k) {
        meter.request_answered(microseconds(50000));
        meter.body_received(30000, microseconds(0), microseconds(60000));
    }
    meter.body_flowing(LineMeter::smallest_flowing_body - 1, microseconds(1000));
    EXPECT_TRUE(meter.figures().whole_line);
    EXPECT_DOUBLE_EQ(*meter.figures().bytes_per_second, 3e6);
    meter.body_flowing(4000000, microseconds(100000));
    EXPECT_FALSE(meter.figures().whole_line);
    EXPECT_DOUBLE_EQ(*meter.figures().bytes_per_second, 40e6);
    meter.body_flowing(6000000, microseconds(200000));
    EXPECT_DOUBLE_EQ(*meter.figures().bytes_per_second, 30e6);
    meter.body_received(8000000, microseconds(400000), microseconds(450000));
    EXPECT_DOUBLE_EQ(*meter.figures().bytes_per_second, 20e6);
}

}  // namespace
}  // namespace valmorine
