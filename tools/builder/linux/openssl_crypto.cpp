// Digests, verification and signing with OpenSSL's libcrypto: the Linux build's side of
// trust/sha256.h, trust/signature.h and signer.h. Failures of the library itself carry the
// patcher's cryptographic-failure message, so both builds report alike.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "core/error.h"
#include "signer.h"
#include "trust/hex.h"
#include "trust/sha256.h"
#include "trust/signature.h"

namespace valmorine {
namespace {

// The release function is part of the type, so each owner below frees with its own OpenSSL call
// and stores nothing but the pointer.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* pointer) const noexcept {
        Free(pointer);
    }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using BigNumber = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;

// Bytes in a P-256 coordinate or scalar. A public point is two of them, X then Y, and a raw
// signature is r then s, so both take 64 bytes.
constexpr std::size_t coordinate_size = 32;

// OPENSSL_free is a macro, which cannot be a template argument of Deleter.
void free_openssl(void* pointer) noexcept { OPENSSL_free(pointer); }

[[noreturn]] void crypto_failure() { throw Error("Erreur cryptographique BCrypt"); }

// Compares with 1 because these OpenSSL calls can report failure as 0 or as a negative number,
// which a plain truth test would accept.
void require(int result) {
    if (result != 1) crypto_failure();
}

std::array<unsigned char, 32> digest(std::string_view bytes) {
    std::array<unsigned char, 32> result{};
    unsigned int length = 0;
    require(EVP_Digest(bytes.data(), bytes.size(), result.data(), &length, EVP_sha256(), nullptr));
    return result;
}

std::string as_text(const std::array<unsigned char, 32>& bytes) {
    return hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A P-256 key from its public point and, when given, its private scalar. Null when OpenSSL
// refuses the point (not on the curve): an unusable key, as CNG's import failure.
Pkey make_key(std::string_view point, std::string_view scalar) {
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder) crypto_failure();
    // Appended rather than written as "\x04" + std::string(point): g++ 12 at -O2 and above
    // warns falsely that the concatenation's memcpy may overlap (-Wrestrict, GCC bug 105329).
    std::string encoded(1, '\x04');
    // The 0x04 prefix marks an uncompressed point: with X and Y after it, the encoding is 65 bytes
    // long.
    encoded.append(point);
    require(OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0));
    require(OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()));
    BigNumber private_value;
    if (!scalar.empty()) {
        // The scalar is read as a big-endian number; its owner wipes the memory when freeing it.
        private_value.reset(
            BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()), static_cast<int>(scalar.size()), nullptr));
        if (!private_value) crypto_failure();
        require(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, private_value.get()));
    }
    // The pushes above keep pointers, and the values are copied only here, so encoded and
    // private_value must live until this call.
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !context) crypto_failure();
    require(EVP_PKEY_fromdata_init(context.get()));
    EVP_PKEY* key = nullptr;
    // A refused key is an answer, not a library failure: verify_signature turns null into false,
    // and sign_message into its own error.
    if (EVP_PKEY_fromdata(context.get(), &key, scalar.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR, params.get()) !=
        1) {
        return nullptr;
    }
    Pkey owned(key);
    // fromdata does not check that the point lies on the curve.
    PkeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, owned.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return owned;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return as_text(digest(bytes)); }

std::string sha256_file_hex(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw Error("Lecture pour SHA-256 impossible");
    MdContext context(EVP_MD_CTX_new());
    if (!context) crypto_failure();
    require(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr));
    std::vector<char> block(65536);
    // The last read is usually short and sets the stream's fail state, yet its bytes still count:
    // a file of 70000 bytes gives blocks of 65536 and 4464. Hence the test on gcount rather than
    // on the stream.
    while (file) {
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (file.gcount() > 0) {
            require(EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(file.gcount())));
        }
    }
    // Only reaching the end counts as success; otherwise the digest of a partly read file would be
    // returned.
    if (file.bad() || !file.eof()) throw Error("Lecture SHA-256 incomplete");
    std::array<unsigned char, 32> result{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(context.get(), result.data(), &length));
    return as_text(result);
}

bool verify_signature(std::string_view message, std::string_view signature, std::string_view public_key_text) {
    // 64 raw bytes of signature and 128 hexadecimal digits of key. Checking first also keeps the
    // two 32-byte reads of the signature below within its bounds.
    if (signature.size() != 2 * coordinate_size || public_key_text.size() != 4 * coordinate_size) {
        return false;
    }
    const std::string point = hex_decode(public_key_text);
    const auto hash = digest(message);
    const Pkey key = make_key(point, {});
    if (!key) return false;

    Signature value(ECDSA_SIG_new());
    if (!value) crypto_failure();
    const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
    BIGNUM* r = BN_bin2bn(raw, coordinate_size, nullptr);
    BIGNUM* s = BN_bin2bn(raw + coordinate_size, coordinate_size, nullptr);
    // After success the signature object owns r and s; until then they are freed by hand. BN_free
    // accepts null, so one branch serves for either allocation failing.
    if (r == nullptr || s == nullptr || ECDSA_SIG_set0(value.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        crypto_failure();
    }
    unsigned char* der = nullptr;
    // EVP_PKEY_verify takes a DER signature, not the raw pair. Given a null pointer, i2d_ECDSA_SIG
    // allocates the buffer itself, to be released with OPENSSL_free.
    const int der_length = i2d_ECDSA_SIG(value.get(), &der);
    if (der_length <= 0) crypto_failure();
    std::unique_ptr<unsigned char, Deleter<free_openssl>> der_owner(der);

    PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!context) crypto_failure();
    require(EVP_PKEY_verify_init(context.get()));
    // Only 1 means a match. A wrong signature and an error during verification both come back as
    // false, without an exception.
    return EVP_PKEY_verify(context.get(), der, static_cast<std::size_t>(der_length), hash.data(), hash.size()) == 1;
}

namespace builder {

KeyPair generate_key_pair() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) crypto_failure();
    BIGNUM* scalar = nullptr;
    require(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar));
    // EVP_PKEY_get_bn_param allocated the number, so it is owned here and wiped when released.
    BigNumber scalar_owner(scalar);
    KeyPair pair;
    pair.private_scalar.assign(coordinate_size, '\0');
    // Pads with leading zeros to a fixed width: a scalar that fits in 31 bytes gets one zero byte
    // in front, so private_scalar is 32 bytes long in each pair.
    if (BN_bn2binpad(scalar, reinterpret_cast<unsigned char*>(pair.private_scalar.data()), coordinate_size) !=
        coordinate_size) {
        crypto_failure();
    }
    std::array<unsigned char, 1 + 2 * coordinate_size> point{};
    std::size_t length = 0;
    require(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length));
    // Anything but 65 bytes starting with 0x04 is not an uncompressed point. The prefix is dropped
    // below, and make_key puts it back.
    if (length != point.size() || point[0] != 0x04) crypto_failure();
    pair.public_point.assign(reinterpret_cast<const char*>(point.data()) + 1, 2 * coordinate_size);
    return pair;
}

std::string sign_message(std::string_view message, const KeyPair& key) {
    const Pkey pkey = make_key(key.public_point, key.private_scalar);
    if (!pkey) throw Error("Cle privee : point public incoherent");
    const auto hash = digest(message);
    PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (!context) crypto_failure();
    require(EVP_PKEY_sign_init(context.get()));
    std::size_t der_length = 0;
    // Without a buffer, this call gives only the largest size a signature can take. The second
    // call signs and sets der_length to the real size, which may be smaller, so the parsing below
    // uses that and not der.size().
    require(EVP_PKEY_sign(context.get(), nullptr, &der_length, hash.data(), hash.size()));
    std::vector<unsigned char> der(der_length);
    require(EVP_PKEY_sign(context.get(), der.data(), &der_length, hash.data(), hash.size()));
    const unsigned char* cursor = der.data();
    Signature value(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_length)));
    if (!value) crypto_failure();
    std::string raw(2 * coordinate_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    // r and s are padded to 32 bytes each, since verify_signature splits the result at byte 32.
    // The get0 calls lend pointers that value still owns.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(value.get()), out, coordinate_size) != coordinate_size ||
        BN_bn2binpad(ECDSA_SIG_get0_s(value.get()), out + coordinate_size, coordinate_size) != coordinate_size) {
        crypto_failure();
    }
    return raw;
}

}  // namespace builder
}  // namespace valmorine
