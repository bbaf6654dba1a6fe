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
}

std::optional<std::chrono::seconds> TimeLeft::sample(Clock::time_point now, std::uint64_t done, std::uint64_t total) {
    // A count that went back (another file, another operation) starts the measure again.
    if (!samples_.empty() && done < samples_.back().second) reset();
    samples_.emplace_back(now, done);
    while (samples_.size() > 2 && now - samples_[1].first >= window) samples_.pop_front();
    if (total == 0 || done >= total) return std::nullopt;
    const auto [first_time, first_done] = samples_.front();
    const auto span = now - first_time;
    if (span < least_span) return std::nullopt;
    // The rate over the whole window and over its second half: a burst or a stall in between
    // makes them differ.
    auto middle = samples_.front();
    for (const auto& sample : samples_) {
        if (sample.first - first_time > span / 2) break;
        middle = sample;
    }
    const auto per_second = [&](Clock::time_point since, std::uint64_t from) {
        return static_cast<double>(done - from) / std::chrono::duration<double>(now - since).count();
    };
    const double rate = per_second(first_time, first_done);
    const double recent = per_second(middle.first, middle.second);
    if (rate <= 0 || std::abs(recent - rate) > agreement * rate) return std::nullopt;
    return std::chrono::seconds{static_cast<long long>(std::ceil(static_cast<double>(total - done) / rate))};
}

}  // namespace valmorine
