// How long an update has left, from its progress records: what remains to fetch divided by the
// rate at which the last 10 s fetched it. Shown only once the rate is steady: the samples span
// at least 3 s and two estimates in a row agree within a quarter, so the first bursts (a cache,
// a resumed file) and a stalled line do not promise a time they will not keep.
// Window thread only; the caller gives the time points.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace valmorine {

class TimeLeft {
public:
    using Clock = std::chrono::steady_clock;

    // A new operation: forget every sample.
    void reset();
    // One progress record; the time left when the rate is steady, else nothing.
    std::optional<std::chrono::seconds> sample(Clock::time_point now, std::uint64_t done, std::uint64_t total);

private:
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace valmorine
