// The digest of bytes in memory: the same published vectors for every build of the digest
// (CNG in the patcher, OpenSSL in the native build).
#include "trust/sha256.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace valmorine {
namespace {

struct DigestCase {
    const char* name;
    std::string message;
    const char* digest;
};

void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.name; }

class Sha256Vectors : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Vectors, MatchesThePublishedDigest) { EXPECT_EQ(sha256_hex(GetParam().message), GetParam().digest); }

// FIPS 180-4 examples, plus a lone zero byte: the input is bytes, not a C string.
INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Vectors,
    ::testing::Values(DigestCase{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      DigestCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      DigestCase{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                      DigestCase{"million_a", std::string(1000000, 'a'),
                                 "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
                      DigestCase{"zero_byte", std::string(1, '\0'),
                                 "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace valmorine
