// The private key file: PEM, "EC PRIVATE KEY" (SEC1) as keygen writes it, or "PRIVATE KEY"
// (PKCS#8 wrapping SEC1) as other tools write it. Only P-256 keys that carry their public
// point are accepted, so that both builds need no curve arithmetic of their own.
#pragma once

#include <string>
#include <string_view>

#include "signer.h"

namespace valmorine::builder {

std::string private_key_pem(const KeyPair& key);
KeyPair parse_private_key_pem(std::string_view pem);

// The 128-character form that the patcher build takes as VALMORINE_TRUSTED_KEY.
std::string public_key_text(const KeyPair& key);

std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);  // "Cle privee illisible" on bad input

}  // namespace valmorine::builder
