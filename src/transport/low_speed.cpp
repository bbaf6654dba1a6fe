/*
 * Moves a mark forward whenever enough bytes have arrived since it, and otherwise judges the
 * mark's age.
 */
#include "transport/low_speed.h"

namespace valmorine {

bool LowSpeedWatch::too_slow(std::uint64_t received, Clock::time_point now) {
    if (received - mark_bytes_ >= rule_.minimum_bytes) {
        mark_time_ = now;
        mark_bytes_ = received;
        return false;
    }
    return now - mark_time_ >= rule_.window;
}

}  // namespace valmorine
