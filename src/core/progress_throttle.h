// The update worker's progress forwarding: one record per 150 ms, plus every record that
// completes its counters, so that a fast transfer does not flood the window with messages.
#pragma once

#include <chrono>

#include "core/progress.h"

namespace valmorine {

class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::nanoseconds interval{150'000'000};

    // The interval starts with the work: records of its first 150 ms are dropped unless complete.
    explicit ProgressThrottle(Clock::time_point start) : last_(start) {}

    // Whether to forward this record now; forwarding restarts the interval.
    bool forward(const Progress& progress, Clock::time_point now) {
        if (progress.done != progress.total && now - last_ <= interval) return false;
        last_ = now;
        return true;
    }

private:
    Clock::time_point last_;
};

}  // namespace valmorine
