// The one-pass path check against the rules written plainly, on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/path_rules.h"
#include "fuzz_support.h"
#include "literal_rules.h"

// Gives the same bytes to both path checks and compares the messages as well, so a path that
// breaks several rules must be refused for the same one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    const std::string_view path = fuzz::as_text(data, size);
    const std::string verdict = fuzz::outcome([&] { check_manifest_path(path); });
    const char* plain = literal::path_verdict(path);
    // Null means no rule was broken; a std::string must not be built from it.
    const std::string expected = plain == nullptr ? "accepted" : plain;
    fuzz::require(verdict == expected, "check_manifest_path gives the plain rules' verdict",
                  verdict + " | plainly: " + expected);
    return 0;
}
