// The window's own retries after a failure of the network or the server: waits that grow from
// 15 s to 5 min, a countdown to show, and an end as soon as the player acts. Plain decisions on
// time points the caller gives, so the schedule is tested without waiting; the window ticks it
// once a second from its own clock.
//
// Model: window thread only. `failed` arms the next attempt, `due` says when it has come (once),
// `stop` forgets everything (the player acted, or an operation succeeded).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace valmorine {

// The wait before the automatic attempt that follows `failures` failures in a row (1 or more):
// 15 s, 30 s, 1 min, 2 min, 4 min, then 5 min for every later one.
std::chrono::seconds automatic_retry_wait(int failures);

// "45 s", "1 min", "2 min 30 s": a countdown a player reads at a glance.
std::string countdown_text(std::chrono::seconds left);

class AutomaticRetry {
public:
    using Clock = std::chrono::steady_clock;

    // One more failure in a row: the next attempt is due after the wait for that many.
    void failed(Clock::time_point now);
    // The player acted or the operation succeeded: no attempt is pending, the waits start again.
    void stop();

    bool pending() const { return due_.has_value(); }
    int failures() const { return failures_; }
    // Whole seconds left before the attempt, rounded up; nothing when none is pending.
    std::optional<std::chrono::seconds> left(Clock::time_point now) const;
    // True once when the attempt's time has come; it is then no longer pending, and the count of
    // failures stays for the wait after a further failure.
    bool take_due(Clock::time_point now);

private:
    std::optional<Clock::time_point> due_;
    int failures_ = 0;
};

}  // namespace valmorine
