#include "transport/line_meter.h"

#include <algorithm>
#include <vector>

namespace valmorine {

void LineMeter::request_answered(std::chrono::microseconds waited) {
    std::lock_guard lock(mutex_);
    requests_[request_count_ % kept] = std::max<std::int64_t>(waited.count(), 1);
    ++request_count_;
}

void LineMeter::body_received(std::uint64_t bytes, std::chrono::microseconds took) {
    if (bytes < smallest_timed_body) return;
    std::lock_guard lock(mutex_);
    body_bytes_ += bytes;
    body_us_ += std::max<std::int64_t>(took.count(), 1);
}

LineFigures LineMeter::figures() const {
    std::lock_guard lock(mutex_);
    LineFigures line;
    if (request_count_ != 0) {
        std::vector<std::int64_t> times(requests_.begin(), requests_.begin() + std::min(request_count_, kept));
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        line.request_seconds = static_cast<double>(times[times.size() / 2]) / 1e6;
    }
    if (body_us_ != 0) line.bytes_per_second = static_cast<double>(body_bytes_) * 1e6 / static_cast<double>(body_us_);
    return line;
}

}  // namespace valmorine
