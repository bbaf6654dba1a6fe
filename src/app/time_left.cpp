#include "app/time_left.h"

#include <cmath>

namespace valmorine {
namespace {
constexpr std::chrono::seconds window{10};
constexpr std::chrono::seconds least_span{3};
constexpr double agreement = 0.25;
}  // namespace

void TimeLeft::reset() {
    samples_.clear();
    last_rate_.reset();
}

std::optional<std::chrono::seconds> TimeLeft::sample(Clock::time_point now, std::uint64_t done, std::uint64_t total) {
    // A count that went back (another file, another operation) starts the measure again.
    if (!samples_.empty() && done < samples_.back().second) reset();
    samples_.emplace_back(now, done);
    while (samples_.size() > 2 && now - samples_[1].first >= window) samples_.pop_front();
    if (total == 0 || done >= total) return std::nullopt;
    const auto span = now - samples_.front().first;
    if (span < least_span) return std::nullopt;
    const double seconds = std::chrono::duration<double>(span).count();
    const double rate = static_cast<double>(done - samples_.front().second) / seconds;
    const std::optional<double> previous = std::exchange(last_rate_, rate);
    if (rate <= 0 || !previous || std::abs(rate - *previous) > agreement * *previous) return std::nullopt;
    return std::chrono::seconds{static_cast<long long>(std::ceil(static_cast<double>(total - done) / rate))};
}

}  // namespace valmorine
