/*
 * Formats byte counts through format_bytes and compares the text from zero up to the largest
 * 64-bit value, with the count printed when a row fails.
 */
#include "skin/format_bytes.h"

#include <gtest/gtest.h>

namespace valmorine {
namespace {

TEST(FormatBytes, DecimalUnitsWithACommaAndTwoDecimals) {
    // 1536000 / 1000000 is 1.536, which rounds up to 1,54.
    const struct {
        std::uint64_t count;
        const wchar_t* text;
    } cases[] = {
        {0, L"0 octet"},
        {1, L"1 o"},
        {999, L"999 o"},
        {1000, L"1,00 Ko"},
        {1536000, L"1,54 Mo"},
        {999999, L"1000,00 Ko"},  // the unit is chosen before rounding
        {1000000, L"1,00 Mo"},
        {5000000000ull, L"5,00 Go"},
        {1000000000000000ull, L"1000,00 To"},  // never beyond To
        {18446744073709551615ull, L"18446744,07 To"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_bytes(c.count), c.text) << c.count;
}

}  // namespace
}  // namespace valmorine
