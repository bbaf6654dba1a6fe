// Streamed SHA-256 on the patcher's own CNG engine.
#include "sha256_stream.h"
#include "trust/hex.h"
#include "trust/sha256_engine.h"

namespace valmorine::builder {

struct Sha256Stream::State {
    detail::Sha256Engine engine;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {}

Sha256Stream::~Sha256Stream() = default;

// Empty input adds nothing to the digest, and an empty view may carry a null pointer, so it never
// reaches the engine.
void Sha256Stream::update(std::string_view bytes) {
    if (!bytes.empty()) state_->engine.update(bytes);
}

// The 32 digest bytes come back as 64 hex characters.
std::string Sha256Stream::finish() {
    const detail::Sha256Digest digest = state_->engine.finish();
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace valmorine::builder
