#include "transport/line_meter.h"

#include <algorithm>
#include <vector>

namespace valmorine {

namespace {
// Short bodies say something only together, and only about lines that are not too fast to
// tell apart: a few of them are needed, and the time they add is taken as at least 1 ms.
constexpr std::uint64_t fewest_short_bodies = 3;
constexpr std::int64_t least_short_us = 1000;
}  // namespace

void LineMeter::request_answered(std::chrono::microseconds waited) {
    std::lock_guard lock(mutex_);
    requests_[request_count_ % kept] = std::max<std::int64_t>(waited.count(), 1);
    ++request_count_;
}

void LineMeter::body_received(std::uint64_t bytes, std::chrono::microseconds took,
                              std::chrono::microseconds since_asked) {
    std::lock_guard lock(mutex_);
    if (bytes >= smallest_timed_body) {
        body_bytes_ += bytes;
        body_us_ += std::max<std::int64_t>(took.count(), 1);
        return;
    }
    if (bytes == 0) return;
    ++short_bodies_;
    short_bytes_ += bytes;
    short_us_ += std::max<std::int64_t>(since_asked.count() - usual_request_us(), 0);
}

void LineMeter::body_flowing(std::uint64_t bytes, std::chrono::microseconds took) {
    if (bytes < smallest_flowing_body) return;
    std::lock_guard lock(mutex_);
    flowing_bytes_ = bytes;
    flowing_us_ = std::max<std::int64_t>(took.count(), 1);
}

std::int64_t LineMeter::usual_request_us() const {
    if (request_count_ == 0) return 0;
    std::vector<std::int64_t> times(requests_.begin(), requests_.begin() + std::min(request_count_, kept));
    // The shortest: an answer waits longer behind other connections' bodies on a busy line,
    // and a rebuild's requests are the ones that go out when it is not.
    return *std::min_element(times.begin(), times.end());
}

LineFigures LineMeter::figures() const {
    std::lock_guard lock(mutex_);
    LineFigures line;
    if (request_count_ != 0) line.request_seconds = static_cast<double>(usual_request_us()) / 1e6;
    if (body_us_ != 0) {
        line.bytes_per_second = static_cast<double>(body_bytes_) * 1e6 / static_cast<double>(body_us_);
    } else if (flowing_us_ != 0) {
        line.bytes_per_second = static_cast<double>(flowing_bytes_) * 1e6 / static_cast<double>(flowing_us_);
    } else if (short_bodies_ >= fewest_short_bodies) {
        line.bytes_per_second =
            static_cast<double>(short_bytes_) * 1e6 / static_cast<double>(std::max(short_us_, least_short_us));
        line.whole_line = true;
    }
    return line;
}

}  // namespace valmorine
