// Key generation and signing on CNG for the Windows build; digests and verification are the
// patcher's own (src/trust).
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/little_endian.h"
#include "signer.h"
#include "trust/cng_handles.h"
#include "trust/sha256_engine.h"

namespace valmorine::builder {
namespace {

constexpr std::size_t coordinate_size = 32;
constexpr std::size_t header_size = 8;  // magic, then key length

// For calls whose failure has no message of its own; sign_message tests the import status itself
// instead.
void check(NTSTATUS status) {
    if (detail::bcrypt_failed(status)) detail::throw_bcrypt_error();
}

UniqueAlgorithm open_ecdsa() {
    UniqueAlgorithm algorithm;
    check(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0));
    return algorithm;
}

}  // namespace

// Exports the finished pair as one blob and cuts it up: 8 header bytes, X and Y at 8 to 71, d at
// 72 to 103.
KeyPair generate_key_pair() {
    const UniqueAlgorithm algorithm = open_ecdsa();
    UniqueKey key;
    check(BCryptGenerateKeyPair(algorithm.get(), key.put(), 256, 0));
    // A generated key can't be exported or used until it is finalized.
    check(BCryptFinalizeKeyPair(key.get(), 0));
    std::array<unsigned char, header_size + 3 * coordinate_size> blob{};
    ULONG written = 0;
    check(BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), static_cast<ULONG>(blob.size()),
                          &written, 0));
    // The offsets below hold only for a full 104-byte blob.
    if (written != blob.size()) detail::throw_bcrypt_error();
    const auto* bytes = reinterpret_cast<const char*>(blob.data());
    KeyPair pair;
    pair.public_point.assign(bytes + header_size, 2 * coordinate_size);
    pair.private_scalar.assign(bytes + header_size + 2 * coordinate_size, coordinate_size);
    // Clears the stack copy of d with a call the compiler may not drop; the returned pair still
    // holds the scalar.
    SecureZeroMemory(blob.data(), blob.size());
    return pair;
}

// Rebuilds the private blob from the stored halves, imports it as a temporary key and signs the
// message's digest with that.
std::string sign_message(std::string_view message, const KeyPair& key) {
    // The copies below take fixed lengths from both strings, so the sizes must be checked before
    // them.
    if (key.public_point.size() != 2 * coordinate_size || key.private_scalar.size() != coordinate_size) {
        throw Error("Cle privee illisible");
    }
    const UniqueAlgorithm algorithm = open_ecdsa();
    // BCRYPT_ECCKEY_BLOB ("ECS2", 32) followed by X, Y and d.
    std::array<unsigned char, header_size + 3 * coordinate_size> blob{};
    // The header is stored little-endian: the magic in bytes 0 to 3, the coordinate length 32 in
    // bytes 4 to 7.
    put_le32(blob.data(), BCRYPT_ECDSA_PRIVATE_P256_MAGIC);
    put_le32(blob.data() + 4, coordinate_size);
    std::memcpy(blob.data() + header_size, key.public_point.data(), 2 * coordinate_size);
    std::memcpy(blob.data() + header_size + 2 * coordinate_size, key.private_scalar.data(), coordinate_size);
    UniqueKey imported;
    const NTSTATUS status = BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, imported.put(),
                                                blob.data(), static_cast<ULONG>(blob.size()), 0);
    // Wiped before the status is tested, so a refused import leaves no copy of d in the blob
    // either.
    SecureZeroMemory(blob.data(), blob.size());
    if (detail::bcrypt_failed(status)) throw Error("Cle privee : point public incoherent");

    detail::Sha256Digest digest = detail::sha256(message);
    std::string signature(2 * coordinate_size, '\0');
    ULONG written = 0;
    // CNG writes r and s as two raw 32-byte values with no DER wrapping, which is the 64-byte form
    // signer.h promises. ECDSA takes no padding information, hence the null.
    check(BCryptSignHash(imported.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                         reinterpret_cast<unsigned char*>(signature.data()), static_cast<ULONG>(signature.size()),
                         &written, 0));
    if (written != signature.size()) detail::throw_bcrypt_error();
    return signature;
}

}  // namespace valmorine::builder
