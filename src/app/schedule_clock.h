// The clock of the window's schedules: the waits of its automatic retries and the period of its
// idle look for a new release. A build with tests may run it faster, so that the window tests
// see a five-minute wait pass in a moment: there, VALMORINE_TEST_SECOND_MS in the environment
// sets how many real milliseconds one second of this clock lasts. Release builds ignore it.
#pragma once

#include <windows.h>

#include <chrono>

namespace valmorine {

class ScheduleClock {
public:
    using Clock = std::chrono::steady_clock;

    ScheduleClock();
    Clock::time_point now() const;
    // The period of the window's timer that ticks the schedules: one second of this clock.
    UINT second_ms() const { return second_ms_; }

private:
    Clock::time_point origin_;
    UINT second_ms_ = 1000;
};

}  // namespace valmorine
