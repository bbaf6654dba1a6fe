// ECDSA P-256 verification over SHA-256, against a public key in 128-character text form.
#pragma once

#include <string_view>

namespace valmorine {

// True when the 64-byte r||s signature is valid for the message and the key. A bad
// signature or an unusable key is false; only a non-hexadecimal key or a failing provider
// throws.
[[nodiscard]] bool verify_signature(std::string_view message, std::string_view signature,
                                    std::string_view public_key_text);

}  // namespace valmorine
