// How much the process's committed memory has grown since a point in time. Wine keeps every
// line of a response's header block in the process's heap while it reads it, and tells the
// program nothing of the bytes until the block ends (no "response received" notification in
// that phase, and the header size option is ignored): the growth of the process is the only
// witness of a header block without end while it arrives.
#pragma once

#include <cstdint>

namespace valmorine {

class MemoryGrowth {
public:
    MemoryGrowth();
    // Bytes committed now beyond what was committed at construction (0 if less, or unknown).
    std::uint64_t bytes() const;

private:
    std::uint64_t start_ = 0;
};

}  // namespace valmorine
