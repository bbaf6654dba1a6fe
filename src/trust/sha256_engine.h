// The one SHA-256 computation on CNG that every digest and signature check goes through.
#pragma once

#include <array>
#include <string_view>

#include "trust/cng_handles.h"

namespace valmorine::detail {

using Sha256Digest = std::array<unsigned char, 32>;

// One hash with its own provider: opened by the constructor, released with the object,
// so it holds nothing between calls and threads never share one. Every failing CNG call
// throws "Erreur cryptographique BCrypt".
class Sha256Engine {
public:
    Sha256Engine();
    Sha256Engine(const Sha256Engine&) = delete;
    Sha256Engine& operator=(const Sha256Engine&) = delete;

    void update(std::string_view bytes);
    Sha256Digest finish();

private:
    // Declared in this order so that the hash is destroyed before its provider.
    UniqueAlgorithm algorithm_;
    UniqueHash hash_;
};

Sha256Digest sha256(std::string_view bytes);

// A CNG status is a failure when negative.
constexpr bool bcrypt_failed(NTSTATUS status) noexcept { return status < 0; }

[[noreturn]] void throw_bcrypt_error();

}  // namespace valmorine::detail
