/*
 * Compares public keys with the built-in test key and checks whether a signature verifies under
 * it. The refusal throws on a match unless the caller has allowed it, and other keys pass
 * silently.
 */
#include "test_key_guard.h"

#include <string>

#include "core/error.h"
#include "trust/signature.h"

namespace valmorine::builder {

std::string_view published_test_key() { return VALMORINE_PUBLISHED_TEST_KEY; }

bool is_published_test_key(std::string_view public_key) { return public_key == published_test_key(); }

// The signature itself names no key, so this verifies it against the test key's public half.
bool is_published_test_key_signature(std::string_view message, std::string_view signature) {
    return verify_signature(message, signature, published_test_key());
}

void refuse_test_key(std::string_view public_key, bool allowed, std::string_view where) {
    if (allowed || !is_published_test_key(public_key)) return;
    throw Error("Cle de test du depot refusee (" + std::string(where) +
                ") : sa cle privee est publique (tests/keys), n'importe qui pourrait signer a sa place. "
                "Creer la cle du serveur avec valmorine-builder keygen ; pour un essai seulement : " +
                std::string(test_key_option));
}

}  // namespace valmorine::builder
