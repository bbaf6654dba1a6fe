#include "transport/read_size.h"

#include <algorithm>

namespace valmorine {

std::uint32_t next_direct_read(std::uint64_t bytes, std::chrono::microseconds elapsed, std::uint32_t block) {
    constexpr std::uint64_t quarter_second_us = 250000;
    constexpr std::uint64_t smallest = 16384;
    const std::uint64_t us = std::max<std::int64_t>(elapsed.count(), 1);
    // bytes × 0.25 s / elapsed, without overflow for any body this side reads in one call.
    const std::uint64_t in_a_quarter =
        bytes >= UINT64_MAX / quarter_second_us ? UINT64_MAX : bytes * quarter_second_us / us;
    if (in_a_quarter < smallest) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(in_a_quarter, block));
}

void ReadPace::note(std::uint64_t received, Clock::time_point now) {
    last_ = Mark{now, received};
    if (!started_) {
        started_ = true;
        older_ = newer_ = last_;
        return;
    }
    // Windows of a second: the estimate always spans one to two seconds once the body has
    // run that long, so a line that slows down is seen within two seconds.
    if (now - newer_.time >= std::chrono::seconds(1)) {
        older_ = newer_;
        newer_ = last_;
    }
}

std::uint32_t ReadPace::direct_read(std::uint32_t block) const {
    if (!started_ || last_.time == older_.time) return 0;
    return next_direct_read(last_.bytes - older_.bytes,
                            std::chrono::duration_cast<std::chrono::microseconds>(last_.time - older_.time), block);
}

}  // namespace valmorine
