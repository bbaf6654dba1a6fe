// What the transport's requests tell of the line: the shortest of the recent answers' waits,
// and what the timed bodies brought per second; short bodies do not count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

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

LineMeter::Clock::time_point at_ms(double ms) {
    return LineMeter::Clock::time_point(microseconds(static_cast<std::int64_t>(ms * 1000)));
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
    MeteredBody body(meter, at_ms(1000));
    body.flowing(LineMeter::smallest_flowing_body - 1, at_ms(1001));
    EXPECT_TRUE(meter.figures().whole_line);
    EXPECT_DOUBLE_EQ(*meter.figures().bytes_per_second, 3e6);
    body.flowing(4000000, at_ms(1100));
    EXPECT_FALSE(meter.figures().whole_line);
    EXPECT_DOUBLE_EQ(*meter.figures().bytes_per_second, 40e6);
    body.flowing(6000000, at_ms(1200));
    EXPECT_DOUBLE_EQ(*meter.figures().bytes_per_second, 30e6);
    body.close();
    meter.body_received(8000000, microseconds(400000), microseconds(450000));
    EXPECT_DOUBLE_EQ(*meter.figures().bytes_per_second, 20e6);
    // One body alone says nothing of several together.
    EXPECT_FALSE(meter.figures().together_bytes_per_second.has_value());
}

// Bodies flowing at once: what the long ones brought together per second while they flowed
// side by side, each over its own reports since the last one became long or one closed.
constexpr std::uint64_t mib = 1048576;

struct Step {
    enum Kind { open, flow, close } kind;
    int body;
    double ms;
    std::uint64_t bytes = 0;
};

struct TogetherCase {
    const char* name;
    std::vector<Step> steps;
    std::optional<double> together;  // bytes per second
    unsigned count;
};

void PrintTo(const TogetherCase& c, std::ostream* out) { *out << c.name; }

class Together : public testing::TestWithParam<TogetherCase> {};

TEST_P(Together, AddsUpTheLongBodiesThatFlowAtOnce) {
    LineMeter meter;
    std::map<int, MeteredBody> bodies;
    for (const Step& step : GetParam().steps) {
        switch (step.kind) {
            case Step::open: bodies.emplace(step.body, MeteredBody(meter, at_ms(step.ms))); break;
            case Step::flow: bodies.at(step.body).flowing(step.bytes, at_ms(step.ms)); break;
            case Step::close: bodies.erase(step.body); break;
        }
    }
    const LineFigures line = meter.figures();
    ASSERT_EQ(line.together_bytes_per_second.has_value(), GetParam().together.has_value());
    if (GetParam().together) {
        EXPECT_NEAR(*line.together_bytes_per_second, *GetParam().together, 1.0);
        EXPECT_EQ(line.together, GetParam().count);
    }
}

// 1 MiB in 20 ms: 52.4 MB/s.
constexpr double mib_in_20ms = mib / 0.02;

INSTANTIATE_TEST_SUITE_P(
    Flows, Together,
    testing::Values(
        // A whole object in two halves side by side, each at 52 MB/s once past its first MiB.
        TogetherCase{"two_halves",
                     {{Step::open, 1, 0}, {Step::open, 2, 0}, {Step::flow, 1, 20, mib}, {Step::flow, 2, 21, mib},
                      {Step::flow, 1, 40, 2 * mib}, {Step::flow, 2, 41, 2 * mib}},
                     2 * mib_in_20ms, 2},
        // Long from a quarter of a MiB on: two bodies are seen together a few milliseconds
        // after they start, once they have brought 1 MiB between them since.
        TogetherCase{"soon_after_the_start",
                     {{Step::open, 1, 0}, {Step::open, 2, 0}, {Step::flow, 1, 5, 300000}, {Step::flow, 2, 5, 300000},
                      {Step::flow, 1, 15, 900000}, {Step::flow, 2, 15, 900000}},
                     2 * 600000 / 0.01, 2},
        // Until the second has reported again, its rate is not known.
        TogetherCase{"second_not_reported_again",
                     {{Step::open, 1, 0}, {Step::open, 2, 0}, {Step::flow, 1, 20, mib}, {Step::flow, 2, 21, mib},
                      {Step::flow, 1, 40, 3 * mib}},
                     std::nullopt, 0},
        // Not yet 1 MiB between them since both were long.
        TogetherCase{"too_little_yet",
                     {{Step::open, 1, 0}, {Step::open, 2, 0}, {Step::flow, 1, 20, mib}, {Step::flow, 2, 20, mib},
                      {Step::flow, 1, 25, mib + 262144}, {Step::flow, 2, 25, mib + 262144}},
                     std::nullopt, 0},
        // One long body beside a rebuild's short ranges: nothing together.
        TogetherCase{"long_beside_short",
                     {{Step::open, 1, 0}, {Step::open, 2, 0}, {Step::flow, 1, 20, mib}, {Step::flow, 2, 20, 100000},
                      {Step::flow, 1, 40, 3 * mib}, {Step::flow, 2, 40, 200000}, {Step::close, 2, 41},
                      {Step::flow, 1, 60, 5 * mib}},
                     std::nullopt, 0},
        // The first ran alone at 105 MB/s, then both at 52 MB/s: what they brought together
        // is counted from when the second became long (the first's average would say 75).
        TogetherCase{"staggered",
                     {{Step::open, 1, 0}, {Step::flow, 1, 10, mib}, {Step::flow, 1, 30, 3 * mib},
                      {Step::open, 2, 30}, {Step::flow, 1, 50, 4 * mib}, {Step::flow, 2, 50, mib},
                      {Step::flow, 1, 70, 5 * mib}, {Step::flow, 2, 70, 2 * mib}},
                     2 * mib_in_20ms, 2},
        // Once one has closed, the reading of the two stands; the one left alone adds nothing.
        TogetherCase{"one_closed",
                     {{Step::open, 1, 0}, {Step::open, 2, 0}, {Step::flow, 1, 20, mib}, {Step::flow, 2, 20, mib},
                      {Step::flow, 1, 40, 2 * mib}, {Step::flow, 2, 40, 2 * mib}, {Step::close, 2, 40},
                      {Step::flow, 1, 50, 4 * mib}, {Step::flow, 1, 60, 6 * mib}},
                     2 * mib_in_20ms, 2},
        // Three whole downloads sharing a line of 60 MB/s; a third joining restarts the count.
        TogetherCase{"three",
                     {{Step::open, 1, 0}, {Step::open, 2, 0}, {Step::open, 3, 0}, {Step::flow, 1, 50, mib},
                      {Step::flow, 2, 50, mib}, {Step::flow, 1, 90, 2 * mib}, {Step::flow, 2, 90, 2 * mib},
                      {Step::flow, 3, 100, mib}, {Step::flow, 1, 150, 3 * mib}, {Step::flow, 2, 150, 3 * mib},
                      {Step::flow, 3, 150, 2 * mib}},
                     // Each of the first two: 1 MiB in 60 ms (from 90); the third 1 MiB in 50.
                     2 * (mib / 0.06) + mib / 0.05, 3}),
    [](const testing::TestParamInfo<TogetherCase>& case_info) { return std::string(case_info.param.name); });

// A body handed on (the exchange returned by value) is closed once, by its last owner.
TEST(LineMeter, AMovedBodyIsClosedOnce) {
    LineMeter meter;
    MeteredBody first(meter, at_ms(0));
    MeteredBody second(meter, at_ms(0));
    first.flowing(mib, at_ms(20));
    second.flowing(mib, at_ms(20));
    MeteredBody moved(std::move(second));
    second.close();  // a moved-from body no longer stands for it
    first.flowing(2 * mib, at_ms(40));
    moved.flowing(2 * mib, at_ms(40));
    ASSERT_TRUE(meter.figures().together_bytes_per_second.has_value());
    EXPECT_NEAR(*meter.figures().together_bytes_per_second, 2 * mib_in_20ms, 1.0);
}

}  // namespace
}  // namespace valmorine
