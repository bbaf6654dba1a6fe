// Lowercase hexadecimal text, produced and accepted.
#pragma once

#include <string>
#include <string_view>

namespace valmorine {

std::string hex_encode(std::string_view bytes);
std::string hex_decode(std::string_view text);  // "Hexadecimal invalide"
void check_sha256_text(std::string_view text);  // "SHA-256 invalide"

}  // namespace valmorine
