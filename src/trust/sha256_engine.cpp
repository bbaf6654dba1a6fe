/*
 * Runs one SHA-256 on CNG in memory owned by the engine, so that the hash state can be zeroed once
 * the digest is out. The constructor prepares the hash, update takes the input in as many calls as
 * needed, and finish ends it: neither may be called afterwards, since the hash handle is gone.
 */
#include "trust/sha256_engine.h"

#include <algorithm>
#include <limits>

#include "core/error.h"

namespace valmorine::detail {

void throw_bcrypt_error() { throw Error("Erreur cryptographique BCrypt"); }

// Unlike a plain memset before a free, SecureZeroMemory is not optimised away.
void HashObjectBuffer::wipe() noexcept { SecureZeroMemory(bytes_.data(), bytes_.size()); }

Sha256Engine::Sha256Engine() {
    if (bcrypt_failed(BCryptOpenAlgorithmProvider(algorithm_.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        throw_bcrypt_error();
    }
    // Left to itself the provider allocates the hash object and frees it unwiped.
    DWORD object_size = 0;
    ULONG answered = 0;
    // Success alone is not enough: the size is used for the allocation below, so an answer of
    // another width or a zero is refused.
    if (bcrypt_failed(BCryptGetProperty(algorithm_.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                                        sizeof(object_size), &answered, 0)) ||
        answered != sizeof(object_size) || object_size == 0) {
        throw_bcrypt_error();
    }
    // The provider works in this memory until the hash is destroyed, so it must neither move nor
    // be freed before then.
    object_ = std::make_unique<HashObjectBuffer>(object_size);
    if (bcrypt_failed(
            BCryptCreateHash(algorithm_.get(), hash_.put(), object_->bytes().data(), object_size, nullptr, 0, 0))) {
        throw_bcrypt_error();
    }
}

void Sha256Engine::update(std::string_view bytes) {
    // CNG takes 32-bit lengths; anything larger goes in pieces. An empty input is still
    // passed, through a valid pointer.
    unsigned char nothing = 0;
    do {
        // With a 64-bit size_t, 5368709120 bytes go as 4294967295 and then 1073741825.
        const std::size_t piece = std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max());
        // The cast only satisfies CNG's non-const parameter; the input is not written to.
        PUCHAR data = bytes.empty() ? &nothing : reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        if (bcrypt_failed(BCryptHashData(hash_.get(), data, static_cast<ULONG>(piece), 0))) {
            throw_bcrypt_error();
        }
        bytes.remove_prefix(piece);
    } while (!bytes.empty());
}

Sha256Digest Sha256Engine::finish() {
    Sha256Digest digest{};
    if (bcrypt_failed(BCryptFinishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        throw_bcrypt_error();
    }
    // The hash goes first, because the provider still uses the memory that is wiped next.
    hash_.reset();
    object_->wipe();
    return digest;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256Engine engine;
    engine.update(bytes);
    return engine.finish();
}

}  // namespace valmorine::detail
