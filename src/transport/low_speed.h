// The low-speed rule of every transfer. The receive time-out bounds one silent read, but a
// server that sends a byte now and then never trips it, and holds the patcher (and the
// installation lock with it) for as long as it likes. So a body must bring a minimum of
// bytes within every window of time, or the request fails as a time-out.
#pragma once

#include <chrono>
#include <cstdint>

namespace valmorine {

struct LowSpeedRule {
    std::uint64_t minimum_bytes = 0;
    std::chrono::milliseconds window{0};
};

// 1 KiB in 30 s: the slowest working link (a modem brings several KiB per second) passes
// with a wide margin, and the window is twice the 15 s receive time-out, so a trickle is
// cut after at most about half a minute plus one read.
inline constexpr LowSpeedRule transfer_low_speed{1024, std::chrono::seconds(30)};

// Watches one response body. Each window starts where the last one reached the minimum: a
// body that stays below it for a whole window is too slow, whatever it did before.
class LowSpeedWatch {
public:
    using Clock = std::chrono::steady_clock;

    LowSpeedWatch(LowSpeedRule rule, Clock::time_point start) : rule_(rule), mark_time_(start) {}

    // After each read: the body bytes received so far and the time; true when too slow.
    bool too_slow(std::uint64_t received, Clock::time_point now);

private:
    LowSpeedRule rule_;
    Clock::time_point mark_time_;
    std::uint64_t mark_bytes_ = 0;
};

}  // namespace valmorine
