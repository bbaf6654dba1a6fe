// Canonical unsigned decimals: one or more digits, no sign, no space, no leading zero unless
// the number is "0". The manifest and the self descriptor read their numbers with this one
// reader and name its faults in their own words.
#pragma once

#include <cstdint>
#include <string_view>

namespace valmorine {

enum class NumberFault {
    none,
    not_canonical,  // empty, or a leading zero
    not_digit,      // some character is not a digit
    too_large,      // all digits, above the maximum
};

struct NumberReading {
    std::uint64_t value = 0;  // only when `fault` is none
    NumberFault fault = NumberFault::none;
};

// The faults are judged in the order above: a non-digit anywhere outranks a value that is
// already too large before it.
NumberReading read_canonical_number(std::string_view text, std::uint64_t maximum);

// The manifest's form: "Nombre non canonique" or "Nombre invalide ou hors limites".
std::uint64_t parse_canonical_number(std::string_view text, std::uint64_t maximum);

}  // namespace valmorine
