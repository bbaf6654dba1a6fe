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

}  // namespace valmorine
