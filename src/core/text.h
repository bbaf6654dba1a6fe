// Text at the Windows interfaces: UTF-8 inside, UTF-16 outside, ASCII-only case folding.
#pragma once

#include <string>
#include <string_view>

namespace valmorine {

// Strict: any ill-formed sequence refuses the whole text with "Texte UTF-8 invalide".
std::wstring utf8_to_utf16(std::string_view text);

// Never fails; an unpaired surrogate is replaced.
std::string utf16_to_utf8(std::wstring_view text);

// Lowers the 26 letters A to Z and nothing else.
std::string ascii_lower(std::string_view text);
std::wstring ascii_lower(std::wstring_view text);

// Widens printable ASCII one byte to one unit (relative names, URLs, resource names).
std::wstring widen_ascii(std::string_view text);

}  // namespace valmorine
