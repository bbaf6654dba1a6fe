/*
 * Shows a byte count as French text: it divides by 1000 until the value is below 1000 or the unit
 * is To, then prints it.
 */
#include "skin/format_bytes.h"

#include <cstdio>

namespace valmorine {

std::wstring format_bytes(std::uint64_t count) {
    if (count == 0) return L"0 octet";
    static const wchar_t* const units[] = {L"o", L"Ko", L"Mo", L"Go", L"To"};
    double value = static_cast<double>(count);
    int unit = 0;
    // The unit is chosen before rounding: 999 999 bytes are "1000,00 Ko".
    while (value >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    wchar_t digits[64];
    // Plain bytes stay whole, as in "999 o"; 1540000 becomes "1,54 Mo".
    std::swprintf(digits, 64, unit == 0 ? L"%.0f" : L"%.2f", value);
    std::wstring text = digits;
    for (wchar_t& c : text) {
        if (c == L'.') c = L',';
    }
    return text + L" " + units[unit];
}

}  // namespace valmorine
