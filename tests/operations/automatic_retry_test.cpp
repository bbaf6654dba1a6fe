/*
 * Pins down how long the automatic retry waits after each failure, how the time left is worded,
 * and how failures, ticks and a stop arm or clear the countdown. Two tests run tables through free
 * functions. The third replays scripted events on a fresh AutomaticRetry per sequence and hands it
 * made-up times, so nothing sleeps.
 */
#include "operations/automatic_retry.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace valmorine {
namespace {

using namespace std::chrono_literals;
using Clock = AutomaticRetry::Clock;

// The wait doubles from 15 s: the fifth failure gives 15 * 16 = 240 s, the sixth would give 480 s
// but is held at 300 s. At 1000 failures, a doubling carried out before the cap would overflow.
TEST(AutomaticRetry, WaitsGrowToFiveMinutes) {
    const std::vector<std::pair<int, std::chrono::seconds>> waits = {
        {1, 15s}, {2, 30s}, {3, 60s}, {4, 120s}, {5, 240s}, {6, 300s}, {7, 300s}, {40, 300s}, {1000, 300s}};
    for (const auto& [failures, wait] : waits) EXPECT_EQ(automatic_retry_wait(failures), wait) << failures;
}

TEST(AutomaticRetry, Countdowns) {
    // Whole minutes drop the seconds, and a deadline already passed (-4 s) reads as zero.
    const std::vector<std::pair<std::chrono::seconds, std::string>> texts = {
        {0s, "0 s"}, {1s, "1 s"}, {30s, "30 s"}, {59s, "59 s"}, {60s, "1 min"},
        {61s, "1 min 1 s"}, {150s, "2 min 30 s"}, {300s, "5 min"}, {-4s, "0 s"}};
    for (const auto& [left, text] : texts) EXPECT_EQ(countdown_text(left), text) << left.count();
}

// One step: an event at `at` seconds, and what the retry must say then.
struct Step {
    int at;
    enum { fail, tick, stop } event;
    bool due;                       // for a tick: the attempt starts now
    std::optional<long long> left;  // after the event
};

TEST(AutomaticRetry, FailuresArmCountdownsAndThePlayerStopsThem) {
    struct Sequence {
        const char* name;
        std::vector<Step> steps;
    };
    // Each countdown runs from its own failure: the second one, at 16 s, waits 30 s and falls due
    // at 46 s. After the stop, the failure at 41 s waits 15 s again, not 60 s.
    const std::vector<Sequence> sequences = {
        {"a first failure waits 15 s",
         {{0, Step::fail, false, 15}, {1, Step::tick, false, 14}, {14, Step::tick, false, 1}, {15, Step::tick, true, {}}}},
        {"a part of a second counts as a whole one", {{0, Step::fail, false, 15}, {0, Step::tick, false, 15}}},
        {"each failure in a row waits longer",
         {{0, Step::fail, false, 15}, {15, Step::tick, true, {}}, {16, Step::fail, false, 30},
          {46, Step::tick, true, {}}, {47, Step::fail, false, 60}, {107, Step::tick, true, {}},
          {108, Step::fail, false, 120}}},
        {"due only once", {{0, Step::fail, false, 15}, {20, Step::tick, true, {}}, {21, Step::tick, false, {}}}},
        {"the player acts: nothing pending, and the waits start again",
         {{0, Step::fail, false, 15}, {15, Step::tick, true, {}}, {16, Step::fail, false, 30},
          {17, Step::stop, false, {}}, {40, Step::tick, false, {}}, {41, Step::fail, false, 15}}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        AutomaticRetry retry;
        const Clock::time_point start{};
        for (const Step& step : sequence.steps) {
            const Clock::time_point now = start + std::chrono::seconds(step.at);
            bool due = false;
            if (step.event == Step::fail) retry.failed(now);
            if (step.event == Step::stop) retry.stop();
            // Only a tick asks for a due attempt, so fail and stop steps must list due as false.
            if (step.event == Step::tick) due = retry.take_due(now);
            EXPECT_EQ(due, step.due) << "at " << step.at;
            const auto left = retry.left(now);
            EXPECT_EQ(left.has_value(), step.left.has_value()) << "at " << step.at;
            if (left && step.left) {
                EXPECT_EQ(left->count(), *step.left) << "at " << step.at;
            }
            EXPECT_EQ(retry.pending(), step.left.has_value());
        }
    }
}

}  // namespace
}  // namespace valmorine
