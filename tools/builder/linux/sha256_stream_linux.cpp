// Streamed SHA-256 on OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <array>

#include "core/error.h"
#include "sha256_stream.h"
#include "trust/hex.h"

namespace valmorine::builder {
namespace {

[[noreturn]] void crypto_failure() { throw Error("Erreur cryptographique BCrypt"); }

}  // namespace

struct Sha256Stream::State {
    // Also runs when the constructor throws after a failed EVP_MD_CTX_new; freeing a null context
    // does nothing.
    ~State() { EVP_MD_CTX_free(context); }
    EVP_MD_CTX* context = nullptr;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) crypto_failure();
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
    // An empty piece adds nothing to the digest, and its data pointer may be null.
    if (!bytes.empty() && EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) crypto_failure();
}

// Finalizes the context, so call it once, after the last update. The 32 digest bytes come back as
// 64 hexadecimal digits.
std::string Sha256Stream::finish() {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1) crypto_failure();
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace valmorine::builder
