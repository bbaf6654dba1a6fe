/*
 * Lowers and widens text unit by unit without consulting a locale.
 */
#include "core/ascii.h"

namespace valmorine {
namespace {
template <typename Char>
std::basic_string<Char> lower_ascii_units(std::basic_string_view<Char> text) {
    std::basic_string<Char> result(text);
    for (Char& unit : result) {
        // 'A' (65) becomes 'a' (97); bytes of multibyte UTF-8 characters fall outside the range
        // and stay intact.
        if (unit >= Char('A') && unit <= Char('Z')) unit = static_cast<Char>(unit + 32);
    }
    return result;
}
}  // namespace

std::string ascii_lower(std::string_view text) { return lower_ascii_units(text); }
std::wstring ascii_lower(std::wstring_view text) { return lower_ascii_units(text); }

std::wstring widen_ascii(std::string_view text) {
    std::wstring result;
    result.reserve(text.size());
    // Without the unsigned step, a signed char of 0xE9 would widen to 0xFFE9.
    for (char byte : text) result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    return result;
}

}  // namespace valmorine
