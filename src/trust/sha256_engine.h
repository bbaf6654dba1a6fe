// The one SHA-256 computation on CNG that every digest and signature check goes through.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "trust/cng_handles.h"

namespace valmorine::detail {

using Sha256Digest = std::array<unsigned char, 32>;

// The memory of one hash object: the hash state holds the input's last partial block (a
// ticket, a nonce), so it is ours, and zeroed before it is freed.
class HashObjectBuffer {
public:
    explicit HashObjectBuffer(std::size_t size) : bytes_(size) {}
    ~HashObjectBuffer() { wipe(); }
    HashObjectBuffer(const HashObjectBuffer&) = delete;
    HashObjectBuffer& operator=(const HashObjectBuffer&) = delete;

    void wipe() noexcept;
    std::span<unsigned char> bytes() noexcept { return bytes_; }
    std::span<const unsigned char> bytes() const noexcept { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

// One hash with its own provider: opened by the constructor, released with the object,
// so it holds nothing between calls and threads never share one. Every failing CNG call
// throws "Erreur cryptographique BCrypt".
class Sha256Engine {
public:
    Sha256Engine();
    Sha256Engine(const Sha256Engine&) = delete;
    Sha256Engine& operator=(const Sha256Engine&) = delete;

    void update(std::string_view bytes);
    // Ends the hash: its object is destroyed and zeroed at once.
    Sha256Digest finish();

    // The memory the provider was given for the hash object.
    std::span<const unsigned char> hash_object() const noexcept { return object_->bytes(); }

private:
    // Declared in this order so that the hash is destroyed before its memory is zeroed, and
    // both before the provider is closed.
    UniqueAlgorithm algorithm_;
    std::unique_ptr<HashObjectBuffer> object_;
    UniqueHash hash_;
};

Sha256Digest sha256(std::string_view bytes);

// A CNG status is a failure when negative.
constexpr bool bcrypt_failed(NTSTATUS status) noexcept { return status < 0; }

[[noreturn]] void throw_bcrypt_error();

}  // namespace valmorine::detail
