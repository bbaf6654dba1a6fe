// The framing that keeps a signed text with its signature in one file: the 64-byte signature
// as 128 lowercase hexadecimal characters, a line feed, then the text exactly as signed. The
// installed state and the staged patcher descriptor ("self/pending") are kept this way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/limits.h"

namespace valmorine {

inline constexpr std::size_t signature_text_length = 2 * signature_bytes;

// The staged patcher descriptor: the framing around a descriptor of at most 1024 bytes.
inline constexpr std::uint32_t self_pending_limit = signature_text_length + 1 + self_descriptor_limit;

struct SignedText {
    std::string signature;  // the 64 raw bytes
    std::string text;       // as signed
};

// Refuses with `malformed` a file shorter than 130 bytes or without its line feed at index
// 128; the signature's characters must then be lowercase hexadecimal ("Hexadecimal invalide").
// Nothing is verified here: the caller checks the signature over the text.
SignedText split_signed_text(std::string_view bytes, std::string_view malformed);

std::string signed_text_bytes(std::string_view signature, std::string_view text);

}  // namespace valmorine
