// Decimal numbers read the way std::stoul reads them into an unsigned 32-bit value.
#pragma once

#include <cstdint>
#include <string_view>

namespace valmorine {

// Leading white space, an optional sign (a minus negates modulo 2^32), then digits up to
// the first other character. Throws std::invalid_argument "invalid stoul argument" when no
// digit is read, std::out_of_range "stoul argument out of range" beyond 32 bits. The texts
// are fixed here rather than left to the standard library, whose wording varies.
std::uint32_t stoul32(std::string_view text);
std::uint32_t stoul32(std::wstring_view text);

}  // namespace valmorine
