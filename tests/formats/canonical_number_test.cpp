/*
 * Checks the reading of decimal text into a 64-bit number with an upper limit. One test runs a
 * table in which each text gives either its value or a single fault, and texts with several faults
 * settle which one is reported.
 */
#include "formats/canonical_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace valmorine {
namespace {

struct NumberCase {
    const char* text;
    std::uint64_t maximum;
    NumberFault fault;
    std::uint64_t value;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << '"' << c.text << "\" max " << c.maximum; }

class CanonicalReading : public testing::TestWithParam<NumberCase> {};

// A wrong character outranks size: "99999999999x" is beyond its limit but gives not_digit. A
// leading zero outranks both, so "0x" is not_canonical, as is empty text.
TEST_P(CanonicalReading, ReadsTheValueOrItsFirstFault) {
    const NumberCase& c = GetParam();
    const NumberReading reading = read_canonical_number(c.text, c.maximum);
    EXPECT_EQ(reading.fault, c.fault);
    // The value counts only when there is no fault; rows with a fault promise nothing about it.
    if (c.fault == NumberFault::none) {
        EXPECT_EQ(reading.value, c.value);
    }
}

constexpr std::uint64_t u32 = 4294967295ULL;
// Any 19 digits stay below this limit, while 20 digits may pass it: 18446744073709551616 is one
// too many and must not wrap to 0.
constexpr std::uint64_t u64 = 18446744073709551615ULL;

// Both sides of the 19-digit fast path, and the order of the faults.
INSTANTIATE_TEST_SUITE_P(
    Numbers, CanonicalReading,
    testing::Values(
        NumberCase{"0", u32, NumberFault::none, 0}, NumberCase{"7", 7, NumberFault::none, 7},
        NumberCase{"8", 7, NumberFault::too_large, 0}, NumberCase{"", u32, NumberFault::not_canonical, 0},
        NumberCase{"00", u32, NumberFault::not_canonical, 0}, NumberCase{"0x", u32, NumberFault::not_canonical, 0},
        NumberCase{"07", u32, NumberFault::not_canonical, 0}, NumberCase{"+7", u32, NumberFault::not_digit, 0},
        NumberCase{" 7", u32, NumberFault::not_digit, 0}, NumberCase{"7 ", u32, NumberFault::not_digit, 0},
        NumberCase{"4294967295", u32, NumberFault::none, u32}, NumberCase{"4294967296", u32, NumberFault::too_large, 0},
        NumberCase{"99999999999x", u32, NumberFault::not_digit, 0},
        NumberCase{"9999999999999999999", u64, NumberFault::none, 9999999999999999999ULL},
        NumberCase{"18446744073709551615", u64, NumberFault::none, u64},
        NumberCase{"18446744073709551616", u64, NumberFault::too_large, 0},
        NumberCase{"99999999999999999999999", u64, NumberFault::too_large, 0},
        NumberCase{"9999999999999999999999x", u64, NumberFault::not_digit, 0},
        NumberCase{"10000000000000000000", 5, NumberFault::too_large, 0}));

}  // namespace
}  // namespace valmorine
