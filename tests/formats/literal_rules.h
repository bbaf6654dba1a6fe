// The portable rules written the plain way, one step after the other as their definitions
// read: slow, and easy to check by eye. The fast code is compared with them (table tests and
// the fuzz targets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/canonical_number.h"
#include "formats/manifest.h"

namespace valmorine::literal {

// A to Z become a to z, on a copy.
std::string folded(std::string_view text);

// How many leading bytes the folded forms share.
std::size_t shared_folded_prefix(std::string_view a, std::string_view b);

// The message of the first broken path rule, or nullptr for an accepted path.
const char* path_verdict(std::string_view path);

// Empty or a leading zero, then any non-digit, then the value against the maximum.
NumberReading canonical_number(std::string_view text, std::uint64_t maximum);

// The message of the first failure, or "accepted" with the record filled in.
std::string manifest_verdict(std::string_view text, Release& release);

// Well-formed UTF-8, by the table of well-formed byte sequences.
bool well_formed_utf8(std::string_view text);

}  // namespace valmorine::literal
