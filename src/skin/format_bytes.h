// Byte counts as the window shows them: decimal units, a comma before the two decimals.
#pragma once

#include <cstdint>
#include <string>

namespace valmorine {

// "0 octet", "999 o", "1,00 Ko", "1,54 Mo", ... up to "To", which is never exceeded.
std::wstring format_bytes(std::uint64_t count);

}  // namespace valmorine
