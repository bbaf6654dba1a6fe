// The operator's signing key. Digests and verification go through trust/sha256.h and
// trust/signature.h, whose implementation is CNG in the Windows build and OpenSSL's libcrypto
// in the Linux build; signing and key generation, which the patcher never does, are here.
#pragma once

#include <string>
#include <string_view>

namespace valmorine::builder {

struct KeyPair {
    std::string private_scalar;  // d, 32 bytes big-endian
    std::string public_point;    // X then Y, 32 bytes each
};

KeyPair generate_key_pair();

// The 64-byte r||s signature over the SHA-256 of the message. Randomised: two signatures of
// one message differ, and both verify.
std::string sign_message(std::string_view message, const KeyPair& key);

}  // namespace valmorine::builder
