#include "app/schedule_clock.h"

#include <cwchar>

namespace valmorine {

ScheduleClock::ScheduleClock() : origin_(Clock::now()) {
#ifdef VALMORINE_SCHEDULE_CLOCK_SEAM
    wchar_t value[16] = {};
    const DWORD length = GetEnvironmentVariableW(L"VALMORINE_TEST_SECOND_MS", value, 16);
    if (length > 0 && length < 16) {
        const unsigned long ms = std::wcstoul(value, nullptr, 10);
        if (ms >= 10 && ms <= 1000) second_ms_ = static_cast<UINT>(ms);
    }
#endif
}

ScheduleClock::Clock::time_point ScheduleClock::now() const {
    // Real time since the start, stretched: one real second_ms is one second here.
    const auto real = Clock::now() - origin_;
    return origin_ + real * 1000 / second_ms_;
}

}  // namespace valmorine
