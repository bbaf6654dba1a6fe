// ASCII-only text helpers: portable, no platform call, shared with the publishing tool.
#pragma once

#include <string>
#include <string_view>

namespace valmorine {

// Lowers the 26 letters A to Z and nothing else.
std::string ascii_lower(std::string_view text);
std::wstring ascii_lower(std::wstring_view text);

// Widens printable ASCII one byte to one unit (relative names, URLs, resource names).
std::wstring widen_ascii(std::string_view text);

}  // namespace valmorine
