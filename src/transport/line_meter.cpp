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

std::uint64_t LineMeter::body_opened(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    const std::uint64_t body = next_body_++;
    flows_[body] = Flow{at, 0, at, false, 0, at};
    return body;
}

void LineMeter::body_flowing(std::uint64_t body, std::uint64_t bytes, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    const auto found = flows_.find(body);
    if (found == flows_.end()) return;
    Flow& flow = found->second;
    flow.bytes = bytes;
    flow.at = at;
    if (bytes >= smallest_flowing_body) {
        flowing_bytes_ = bytes;
        flowing_us_ = std::max<std::int64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(at - flow.opened).count(), 1);
    }
    if (bytes < smallest_together_body) return;
    if (!flow.long_body) {
        flow.long_body = true;
        long_bodies_changed();
    } else {
        weigh_long_bodies();
    }
}

void LineMeter::body_closed(std::uint64_t body) {
    std::lock_guard lock(mutex_);
    const auto found = flows_.find(body);
    if (found == flows_.end()) return;
    const bool was_long = found->second.long_body;
    flows_.erase(found);
    if (was_long) long_bodies_changed();
}

// Each long body's rate is taken over its own reports, from its last one before the change:
// the others' latest reports are a read or a piece of the line older than the change.
void LineMeter::long_bodies_changed() {
    for (auto& [body, flow] : flows_) {
        flow.bytes_then = flow.bytes;
        flow.at_then = flow.at;
    }
}

void LineMeter::weigh_long_bodies() {
    unsigned count = 0;
    std::uint64_t brought = 0;
    double rate = 0;
    for (const auto& [body, flow] : flows_) {
        if (!flow.long_body) continue;
        const std::int64_t us =
            std::chrono::duration_cast<std::chrono::microseconds>(flow.at - flow.at_then).count();
        // One that has not reported since cannot be weighed yet.
        if (us <= 0) return;
        ++count;
        brought += flow.bytes - flow.bytes_then;
        rate += static_cast<double>(flow.bytes - flow.bytes_then) * 1e6 / static_cast<double>(us);
    }
    if (count < 2 || brought < smallest_flowing_body) return;
    together_rate_ = rate;
    together_ = count;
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
    if (together_rate_) {
        line.together_bytes_per_second = together_rate_;
        line.together = together_;
    }
    return line;
}

}  // namespace valmorine
