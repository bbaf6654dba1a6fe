// The canonical number reader against the plain reading, for the maxima the formats use and
// for any other.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/canonical_number.h"
#include "formats/limits.h"
#include "fuzz_support.h"
#include "literal_rules.h"

// Draws a maximum and then a text from the input, reads the text with both readers, and requires
// the same fault and the same value, even when both refuse.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    FuzzedDataProvider input(data, size);
    constexpr std::array<std::uint64_t, 3> format_maxima = {max_sequence, max_file_size, max_version};
    const std::uint64_t maximum =
        input.ConsumeBool() ? input.PickValueInArray(format_maxima) : input.ConsumeIntegral<std::uint64_t>();
    // Takes everything that remains, so the maximum has to be drawn before it.
    const std::string text = input.ConsumeRemainingBytesAsString();

    const NumberReading reading = read_canonical_number(text, maximum);
    const NumberReading expected = literal::canonical_number(text, maximum);
    fuzz::require(reading.fault == expected.fault && reading.value == expected.value,
                  "read_canonical_number reads as the plain reading",
                  text + " max " + std::to_string(maximum) + ": " + std::to_string(reading.value) + " | " +
                      std::to_string(expected.value));
    if (reading.fault == NumberFault::none) {
        // Agreement alone would not catch a form both readers wrongly let through: to_string
        // writes no leading zeros, so an accepted "007" comes back as "7" and fails here.
        fuzz::require(std::to_string(reading.value) == text, "a canonical number writes back as read");
    }
    return 0;
}
