// Fixed buffers for nonces, requests, responses and tickets: overwritten with zeros when
// asked, and again when they go out of scope, whichever path leaves the scope.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace valmorine {

// Zeroes through a volatile pointer, so the compiler cannot drop the stores as dead.
inline void wipe_bytes(std::span<unsigned char> bytes) noexcept {
    volatile unsigned char* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

template <std::size_t N>
struct WipedBytes {
    std::array<unsigned char, N> bytes{};

    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = default;
    WipedBytes& operator=(const WipedBytes&) = default;
    ~WipedBytes() { wipe(); }

    void wipe() noexcept { wipe_bytes(bytes); }
    unsigned char* data() noexcept { return bytes.data(); }
    const unsigned char* data() const noexcept { return bytes.data(); }
    static constexpr std::size_t size() noexcept { return N; }
    std::span<unsigned char, N> span() noexcept { return bytes; }
    std::span<const unsigned char, N> span() const noexcept { return bytes; }
};

// A ticket of the authentication service.
using Ticket = WipedBytes<32>;

}  // namespace valmorine
