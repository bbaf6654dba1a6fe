/*
 * Samples the process's commit charge at construction and measures later growth against that
 * baseline.
 */
#include "transport/memory_growth.h"

#include <windows.h>
#include <psapi.h>

namespace valmorine {

namespace {

std::uint64_t committed_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
    return counters.PagefileUsage;
}

}  // namespace

MemoryGrowth::MemoryGrowth() : start_(committed_bytes()) {}

std::uint64_t MemoryGrowth::bytes() const {
    const std::uint64_t now = committed_bytes();
    // Unsigned: without the test, 40 now against 50 at the start would wrap to nearly 2^64.
    return now > start_ ? now - start_ : 0;
}

}  // namespace valmorine
