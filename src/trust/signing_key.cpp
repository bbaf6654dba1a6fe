/*
 * Chooses between two public keys by trying the trusted one first. The result is a choice, not a
 * verdict: `trusted` also comes back when neither key fits.
 */
#include "trust/signing_key.h"

#include "trust/signature.h"

namespace valmorine {

std::string_view key_that_signed(std::string_view message, std::string_view signature, std::string_view trusted,
                                 std::string_view previous) {
    // Without a previous key nothing is verified here.
    if (previous.empty() || verify_signature(message, signature, trusted)) return trusted;
    return verify_signature(message, signature, previous) ? previous : trusted;
}

}  // namespace valmorine
