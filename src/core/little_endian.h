// Fixed-size little-endian integers, as CNG key blobs and the game channel's messages lay them
// out.
#pragma once

#include <cstdint>

namespace valmorine {

inline void put_le32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint32_t get_le32(const unsigned char* in) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

}  // namespace valmorine
