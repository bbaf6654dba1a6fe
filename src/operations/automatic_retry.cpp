/*
 * Keeps a count of failures in a row and one optional due time. A failure raises the count and
 * sets the time, taking the attempt clears only the time, and stopping clears both, so the waits
 * grow until then.
 */
#include "operations/automatic_retry.h"

#include <algorithm>

namespace valmorine {

std::chrono::seconds automatic_retry_wait(int failures) {
    constexpr std::chrono::seconds first{15};
    constexpr std::chrono::seconds longest{300};
    // Doubling from 15 s; past the fifth failure the wait stays at its longest.
    const int doublings = std::clamp(failures, 1, 6) - 1;
    // Three failures give 15 * 4 = 60 s; six give 15 * 32 = 480 s, cut to 300.
    return std::min(first * (1 << doublings), longest);
}

std::string countdown_text(std::chrono::seconds left) {
    const long long total = std::max<long long>(left.count(), 0);
    if (total < 60) return std::to_string(total) + " s";
    const long long minutes = total / 60;
    const long long seconds = total % 60;
    std::string text = std::to_string(minutes) + " min";
    if (seconds != 0) text += " " + std::to_string(seconds) + " s";
    return text;
}

void AutomaticRetry::failed(Clock::time_point now) {
    ++failures_;
    due_ = now + automatic_retry_wait(failures_);
}

void AutomaticRetry::stop() {
    due_.reset();
    failures_ = 0;
}

std::optional<std::chrono::seconds> AutomaticRetry::left(Clock::time_point now) const {
    if (!due_) return std::nullopt;
    if (now >= *due_) return std::chrono::seconds{0};
    // Rounded up, so 0.2 s left shows as 1 s and zero appears only once the attempt is due.
    return std::chrono::ceil<std::chrono::seconds>(*due_ - now);
}

bool AutomaticRetry::take_due(Clock::time_point now) {
    if (!due_ || now < *due_) return false;
    due_.reset();
    return true;
}

}  // namespace valmorine
