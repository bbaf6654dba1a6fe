/*
 * Reads an unsigned decimal number that has only one accepted spelling, up to a given maximum. One
 * function reports the fault as a value, the other calls it and turns the fault into an exception.
 */
#include "formats/canonical_number.h"

#include "core/error.h"

namespace valmorine {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

NumberReading read_canonical_number(std::string_view text, std::uint64_t maximum) {
    // "0" alone passes, while "007" and empty text are refused.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return {0, NumberFault::not_canonical};
    }
    std::uint64_t value = 0;
    if (text.size() <= 19) {
        // Nineteen digits cannot pass 2^64, so the maximum is checked once at the end: the
        // manifest reads 50000 sizes this way.
        for (const char c : text) {
            if (!is_digit(c)) return {0, NumberFault::not_digit};
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (value > maximum) return {0, NumberFault::too_large};
        return {value, NumberFault::none};
    }
    bool too_large = false;
    for (const char c : text) {
        if (!is_digit(c)) return {0, NumberFault::not_digit};
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // A digit above the maximum would wrap the subtraction.
        if (too_large || digit > maximum || value > (maximum - digit) / 10) {
            too_large = true;
            // Scanning goes on so that a later non-digit is still reported as not_digit, as in the
            // short path.
            continue;
        }
        value = value * 10 + digit;
    }
    if (too_large) return {0, NumberFault::too_large};
    return {value, NumberFault::none};
}

std::uint64_t parse_canonical_number(std::string_view text, std::uint64_t maximum) {
    const NumberReading reading = read_canonical_number(text, maximum);
    switch (reading.fault) {
        case NumberFault::none: return reading.value;
        case NumberFault::not_canonical: throw Error("Nombre non canonique");
        case NumberFault::not_digit:
        case NumberFault::too_large: break;
    }
    throw Error("Nombre invalide ou hors limites");
}

}  // namespace valmorine
