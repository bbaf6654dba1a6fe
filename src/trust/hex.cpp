/*
 * Converts bytes to lowercase hexadecimal and back, and checks the text form of a SHA-256 digest.
 * The decoder and the check judge characters through the same function, so both accept what the
 * encoder writes and throw on any other character.
 */
#include "trust/hex.h"

#include "core/error.h"

namespace valmorine {

namespace {
constexpr char digits[] = "0123456789abcdef";

// Lower case only: an upper-case digit is as wrong as any other character.
int nibble(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

std::string hex_encode(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        // `char` may be signed: without the cast, byte 0xff would shift to -1 and index before the
        // table.
        const auto value = static_cast<unsigned char>(byte);
        text.push_back(digits[value >> 4]);
        text.push_back(digits[value & 0x0f]);
    }
    return text;
}

std::string hex_decode(std::string_view text) {
    // An empty text passes and decodes to no bytes.
    if (text.size() % 2 != 0) throw Error("Hexadecimal invalide");
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) throw Error("Hexadecimal invalide");
        // For "2f", high is 2 and low is 15: 32 | 15 gives byte 47.
        bytes.push_back(static_cast<char>((high << 4) | low));
    }
    return bytes;
}

void check_sha256_text(std::string_view text) {
    if (text.size() != 64) throw Error("SHA-256 invalide");
    for (const char c : text) {
        if (nibble(c) < 0) throw Error("SHA-256 invalide");
    }
}

}  // namespace valmorine
