#include "trust/signature.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/little_endian.h"
#include "trust/cng_handles.h"
#include "trust/hex.h"
#include "trust/sha256_engine.h"

namespace valmorine {

namespace {
constexpr std::size_t signature_size = 64;  // r then s, 32 big-endian bytes each
constexpr std::size_t key_text_size = 128;  // X then Y in hexadecimal
constexpr std::size_t coordinate_size = 32;

using KeyBlob = std::array<unsigned char, 8 + 2 * coordinate_size>;

// BCRYPT_ECCKEY_BLOB header (magic "ECS1", key length) followed by X and Y.
KeyBlob public_key_blob(const std::string& point) {
    KeyBlob blob{};
    put_le32(blob.data(), BCRYPT_ECDSA_PUBLIC_P256_MAGIC);
    put_le32(blob.data() + 4, coordinate_size);
    std::memcpy(blob.data() + 8, point.data(), point.size());
    return blob;
}
}  // namespace

bool verify_signature(std::string_view message, std::string_view signature, std::string_view public_key_text) {
    if (signature.size() != signature_size || public_key_text.size() != key_text_size) return false;
    const std::string point = hex_decode(public_key_text);
    detail::Sha256Digest digest = detail::sha256(message);

    UniqueAlgorithm algorithm;
    if (detail::bcrypt_failed(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
        detail::throw_bcrypt_error();
    }
    KeyBlob blob = public_key_blob(point);
    UniqueKey key;
    if (detail::bcrypt_failed(BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.put(),
                                                  blob.data(), static_cast<ULONG>(blob.size()), 0))) {
        return false;  // not a point of the curve: no signature can be valid for it
    }
    std::array<unsigned char, signature_size> raw{};
    std::memcpy(raw.data(), signature.data(), raw.size());
    const NTSTATUS status = BCryptVerifySignature(key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                                  raw.data(), static_cast<ULONG>(raw.size()), 0);
    // The key is destroyed before its provider: both owners end here in reverse order.
    return !detail::bcrypt_failed(status);
}

}  // namespace valmorine
