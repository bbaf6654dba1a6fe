// The block maps' own SHA-256, on each path this CPU can take: the published vectors, and the
// platform's SHA-256 (CNG under Wine, OpenSSL in the native build) over lengths around the
// 64-byte block and its padding, so that a map the tool writes is the one the patcher computes.
#include "formats/block_sum.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "trust/hex.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {

using detail::Sha256Path;

std::string hex_of(const detail::BlockDigest& digest) {
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string hex_of(const StrongSum& sum) {
    return hex_encode(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

class BlockSha256 : public testing::TestWithParam<Sha256Path> {
protected:
    void SetUp() override {
        if (!detail::sha256_path_available(GetParam())) GTEST_SKIP() << "this CPU has no SHA extensions";
    }
};

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

// FIPS 180-4 examples and the long NIST message.
const Vector vectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"one million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST_P(BlockSha256, MatchesThePublishedVectors) {
    for (const Vector& vector : vectors) {
        EXPECT_EQ(hex_of(detail::block_sha256(vector.message, GetParam())), vector.digest) << vector.name;
    }
}

// Around the padding (55 bytes leave room for the length in the last block, 56 do not), the
// block, a map's block of 16 KiB, and more than the sums' bytes in one call.
const std::size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 16383, 16384, 16385, 3 * 1048576 + 17};

std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() >> 24);
    return bytes;
}

TEST_P(BlockSha256, AgreesWithThePlatformsSha256) {
    for (const std::size_t length : lengths) {
        // Read at an odd address too: the instructions' loads must not need alignment.
        const std::string bytes = random_bytes(length + 3, static_cast<std::uint32_t>(length));
        for (const std::size_t start : {std::size_t{0}, std::size_t{3}}) {
            const std::string_view message = std::string_view(bytes).substr(start, length);
            EXPECT_EQ(hex_of(detail::block_sha256(message, GetParam())), sha256_hex(message))
                << length << " bytes from " << start;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, BlockSha256, testing::Values(Sha256Path::portable, Sha256Path::sha_extensions),
                         [](const testing::TestParamInfo<Sha256Path>& path) {
                             return std::string(path.param == Sha256Path::portable ? "portable" : "sha_extensions");
                         });

TEST(BlockStrongSum, IsTheFirstSixteenBytesOfTheSha256) {
    for (const Vector& vector : vectors) {
        EXPECT_EQ(hex_of(block_strong_sum(vector.message)), std::string(vector.digest).substr(0, 32)) << vector.name;
    }
    for (const std::size_t length : lengths) {
        const std::string bytes = random_bytes(length, static_cast<std::uint32_t>(length) + 1);
        EXPECT_EQ(hex_of(block_strong_sum(bytes)), sha256_hex(bytes).substr(0, 32)) << length << " bytes";
    }
}

}  // namespace
}  // namespace valmorine
