/*
 * Parses narrow and wide text through one template, which compares against character constants, so
 * the locale plays no part.
 */
#include "core/numbers.h"

#include <stdexcept>

namespace valmorine {
namespace {

template <typename Char>
std::uint32_t read_stoul32(std::basic_string_view<Char> text) {
    std::size_t at = 0;
    auto is_space = [](Char c) { return c == Char(' ') || (c >= Char('\t') && c <= Char('\r')); };
    while (at < text.size() && is_space(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == Char('+') || text[at] == Char('-'))) {
        negative = text[at] == Char('-');
        ++at;
    }
    const std::size_t first_digit = at;
    std::uint64_t value = 0;
    bool too_large = false;
    for (; at < text.size() && text[at] >= Char('0') && text[at] <= Char('9'); ++at) {
        // Past 32 bits the value stops growing, so it cannot wrap in 64 bits, while the loop still
        // consumes the remaining digits.
        if (!too_large) {
            value = value * 10 + static_cast<std::uint64_t>(text[at] - Char('0'));
            too_large = value > 0xFFFFFFFFull;
        }
    }
    if (at == first_digit) throw std::invalid_argument("invalid stoul argument");
    if (too_large) throw std::out_of_range("stoul argument out of range");
    const auto magnitude = static_cast<std::uint32_t>(value);
    // The range check saw only the magnitude, so "-1" gives 4294967295 and "-4294967295" gives 1,
    // while "-4294967296" has already thrown.
    return negative ? static_cast<std::uint32_t>(0u - magnitude) : magnitude;
}

}  // namespace

std::uint32_t stoul32(std::string_view text) { return read_stoul32(text); }
std::uint32_t stoul32(std::wstring_view text) { return read_stoul32(text); }

}  // namespace valmorine
