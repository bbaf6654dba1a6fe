// Text at the Windows interfaces: UTF-8 inside, UTF-16 outside. The portable ASCII helpers
// live in core/ascii.h, included here so that callers of both need one header.
#pragma once

#include <string>
#include <string_view>

#include "core/ascii.h"

namespace valmorine {

// Strict: any ill-formed sequence refuses the whole text with "Texte UTF-8 invalide".
std::wstring utf8_to_utf16(std::string_view text);

// Never fails; an unpaired surrogate is replaced.
std::string utf16_to_utf8(std::wstring_view text);

}  // namespace valmorine
