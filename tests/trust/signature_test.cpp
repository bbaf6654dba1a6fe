/*
 * Checks verify_signature and key_that_signed with messages, signatures and a second key read from
 * the vectors folder, and with the test key compiled in through a macro. Tables pair a message, a
 * signature and a key with the expected answer, and key_text turns the table's key choice into
 * hexadecimal text inside the test body. The tests of altered input start from the valid manifest
 * pair and spoil one thing, so a refusal can be traced to that change. A wrong length or an
 * unusable key must give false, while a key of 128 characters with a bad digit must throw Error.
 */
#include "trust/signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "support/portable_support.h"
#include "trust/sha256.h"
#include "trust/signing_key.h"

namespace valmorine {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr char test_key[] = VALMORINE_TEST_PUBLIC_KEY;

// Vectors signed outside the program with openssl (see vectors/README.md).
std::string vector(const std::string& name) {
    return test::read_bytes(test::source_file("tests/trust/vectors/" + name));
}

// The line end of the text file is stripped because it would make the key longer than 128
// characters. Such a key is refused on length, so the cases expecting false under this key would
// pass without checking any signature.
std::string other_key() {
    std::string text = vector("other-public.hex");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

enum class Key { test, other };

struct SignedCase {
    // Message and signature are file names in the vectors folder, not contents.
    const char* message;
    const char* signature;
    Key key;
    bool valid;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of SignedCase.
void PrintTo(const SignedCase& c, std::ostream* out) {
    *out << c.message << " with " << c.signature << " under the " << (c.key == Key::test ? "test" : "other") << " key";
}

std::string key_text(Key key) { return key == Key::test ? std::string(test_key) : other_key(); }

class SignatureVectors : public ::testing::TestWithParam<SignedCase> {};

TEST_P(SignatureVectors, VerifiesOnlyUnderTheSigningKey) {
    const SignedCase& c = GetParam();
    const std::string signature = vector(c.signature);
    // A signature is 64 raw bytes, r in 0-31 and s in 32-63. Any other length gives false, which
    // would let a negative case pass for the wrong reason.
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_EQ(verify_signature(vector(c.message), signature, key_text(c.key)), c.valid);
}

// Every signature refused in one row is accepted in another with its own message and key, so a
// false here comes from the mismatch and not from a bad vector.
INSTANTIATE_TEST_SUITE_P(Openssl, SignatureVectors,
                         ::testing::Values(SignedCase{"manifest.rpm", "manifest.sig", Key::test, true},
                                           SignedCase{"empty.bin", "empty.sig", Key::test, true},
                                           SignedCase{"binary.bin", "binary.sig", Key::test, true},
                                           SignedCase{"manifest.rpm", "manifest.short-r.sig", Key::test, true},
                                           SignedCase{"manifest.rpm", "manifest.short-s.sig", Key::test, true},
                                           SignedCase{"manifest.rpm", "manifest.other-key.sig", Key::other, true},
                                           SignedCase{"manifest.rpm", "manifest.sig", Key::other, false},
                                           SignedCase{"manifest.rpm", "manifest.other-key.sig", Key::test, false},
                                           SignedCase{"binary.bin", "manifest.sig", Key::test, false},
                                           SignedCase{"empty.bin", "binary.sig", Key::test, false}));

// After a key change: which key checks what the installation already holds.
struct KeyChoiceCase {
    const char* name;
    const char* signature;
    Key trusted;
    bool with_previous;  // the other of the two keys as previous key
    // False means that the trusted key is expected, even if it did not sign either.
    bool previous_chosen;
};

class KeyThatSigned : public ::testing::TestWithParam<KeyChoiceCase> {};

TEST_P(KeyThatSigned, ThePreviousKeyOnlyWhenItAloneSigned) {
    const KeyChoiceCase& c = GetParam();
    const std::string trusted = key_text(c.trusted);
    const std::string previous = c.with_previous ? key_text(c.trusted == Key::test ? Key::other : Key::test) : "";
    // The result is only a view, so both keys are held in locals that outlive the comparison
    // below.
    const std::string_view chosen = key_that_signed(vector("manifest.rpm"), vector(c.signature), trusted, previous);
    EXPECT_EQ(chosen, c.previous_chosen ? previous : trusted);
}

// In PreviousSigned the other key is trusted and the test key is previous; manifest.sig verifies
// under the test key alone, so the previous key is chosen. In NeitherSigned the signature belongs
// to binary.bin, so neither key fits manifest.rpm and the trusted one stays.
INSTANTIATE_TEST_SUITE_P(Rotation, KeyThatSigned,
                         ::testing::Values(KeyChoiceCase{"TrustedSigned", "manifest.sig", Key::test, true, false},
                                           KeyChoiceCase{"PreviousSigned", "manifest.sig", Key::other, true, true},
                                           KeyChoiceCase{"NoPreviousKey", "manifest.sig", Key::other, false, false},
                                           KeyChoiceCase{"NeitherSigned", "binary.sig", Key::other, true, false}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(SignatureVectors, PaddedVectorsReallyStartWithAZeroByte) {
    // Otherwise the left-padding of r and s would go untested.
    EXPECT_EQ(vector("manifest.short-r.sig")[0], '\0');
    // Byte 32 is the first byte of s.
    EXPECT_EQ(vector("manifest.short-s.sig")[32], '\0');
}

class TamperedSignature : public ::testing::Test {
protected:
    const std::string manifest_ = vector("manifest.rpm");
    const std::string signature_ = vector("manifest.sig");
};

TEST_F(TamperedSignature, ManifestWithAnyOneByteChangedIsRejected) {
    // The untouched pair must pass first; otherwise every refusal below would prove nothing.
    ASSERT_TRUE(verify_signature(manifest_, signature_, test_key));
    for (std::size_t i = 0; i < manifest_.size(); ++i) {
        std::string changed = manifest_;
        // Flips the lowest bit only: '7' (0x37) becomes '6' (0x36), and the length stays the same.
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(verify_signature(changed, signature_, test_key)) << "byte " << i;
    }
    EXPECT_FALSE(verify_signature(manifest_ + "\n", signature_, test_key));
    EXPECT_FALSE(verify_signature(manifest_.substr(0, manifest_.size() - 1), signature_, test_key));
}

TEST_F(TamperedSignature, SignatureWithAnyOneByteChangedIsRejected) {
    for (std::size_t i = 0; i < signature_.size(); ++i) {
        std::string changed = signature_;
        changed[i] = static_cast<char>(changed[i] ^ 0x80);
        // The size is still 64, so the refusal cannot come from the length check.
        EXPECT_FALSE(verify_signature(manifest_, changed, test_key)) << "byte " << i;
    }
}

TEST_F(TamperedSignature, SwappedHalvesAndZeroSignatureAreRejected) {
    EXPECT_FALSE(verify_signature(manifest_, signature_.substr(32) + signature_.substr(0, 32), test_key));
    // ECDSA requires r and s to be at least 1, so zero halves can never be valid.
    EXPECT_FALSE(verify_signature(manifest_, std::string(64, '\0'), test_key));
}

struct LengthCase {
    const char* name;
    std::size_t signature_size;
    std::string key;
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class WrongLengths : public ::testing::TestWithParam<LengthCase> {};

// Refused on length alone: even a key text that is not hexadecimal gives false, not an error.
TEST_P(WrongLengths, AreFalseWithoutAnError) {
    std::string signature = vector("manifest.sig");
    // 63 cuts the last byte and 65 appends a zero byte. The key cases use 64, which leaves the
    // signature intact so that only the key is at fault.
    signature.resize(GetParam().signature_size, '\0');
    // Starts as true so that a call that throws also fails the check on the result.
    bool result = true;
    EXPECT_NO_THROW(result = verify_signature(vector("manifest.rpm"), signature, GetParam().key));
    EXPECT_FALSE(result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrongLengths,
    ::testing::Values(LengthCase{"signature_63", 63, test_key}, LengthCase{"signature_65", 65, test_key},
                      LengthCase{"signature_0", 0, test_key}, LengthCase{"signature_128", 128, test_key},
                      LengthCase{"key_127", 64, std::string(test_key).substr(0, 127)},
                      LengthCase{"key_129", 64, std::string(test_key) + "0"},
                      LengthCase{"key_129_not_hex", 64, std::string(test_key) + "G"},
                      LengthCase{"key_127_not_hex", 64, "G" + std::string(test_key).substr(1, 126)},
                      LengthCase{"key_empty", 64, ""}, LengthCase{"key_as_64_raw_bytes", 64, std::string(64, '\x01')}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

class NonHexKey : public ::testing::TestWithParam<std::string> {};

TEST_P(NonHexKey, FailsWithHexadecimalInvalide) {
    // Only a key of the right length gets past the length check and reaches the hexadecimal
    // decoding.
    ASSERT_EQ(GetParam().size(), 128u);
    const std::string message = vector("manifest.rpm");
    const std::string signature = vector("manifest.sig");
    EXPECT_THAT([&] { return verify_signature(message, signature, GetParam()); },
                ThrowsMessage<Error>(StrEq("Hexadecimal invalide")));
}

// The position must be below 128. The result keeps its 128 characters even when c is a zero byte,
// since std::string stores its length.
std::string with_char(std::size_t position, char c) {
    std::string key = test_key;
    key[position] = c;
    return key;
}

// Only a-f change, so the key must contain at least one of these letters for the upper-case row to
// differ from the valid key.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The bad characters stand at both ends, at the start of the Y half (64) and inside X (10). The
// last row shows that upper-case digits are refused too.
INSTANTIATE_TEST_SUITE_P(Table, NonHexKey,
                         ::testing::Values(with_char(0, 'G'), with_char(127, 'G'), with_char(64, ' '),
                                           with_char(10, '\0'), upper(test_key)));

class UnusableKey : public ::testing::TestWithParam<std::string> {};

// Hexadecimal of the right length but no point of the curve: CNG refuses the import.
TEST_P(UnusableKey, IsFalse) {
    EXPECT_FALSE(verify_signature(vector("manifest.rpm"), vector("manifest.sig"), GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, UnusableKey,
                         ::testing::Values(std::string(128, '0'), std::string(128, 'f'),
                                           // X of the test key with a Y that does not fit it
                                           std::string(test_key).substr(0, 64) + std::string(64, '0')));

TEST(Signature, ThreadsVerifyAndHashAtOnce) {
    const std::string manifest = vector("manifest.rpm");
    const std::string good = vector("manifest.sig");
    const std::string digest = sha256_hex(manifest);
    std::string bad = good;
    bad[5] = static_cast<char>(bad[5] ^ 1);
    constexpr int thread_count = 8;
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> failures(thread_count, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and must outlive the threads.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                if (!verify_signature(manifest, good, test_key)) ++failures[t];
                if (verify_signature(manifest, bad, test_key)) ++failures[t];
                if (sha256_hex(manifest) != digest) ++failures[t];
            }
        });
    }
    // Joining comes before the counts are read, and destroying a thread that is still joinable
    // would end the program.
    for (auto& thread : threads) thread.join();
    EXPECT_THAT(failures, ::testing::Each(0));
}

}  // namespace
}  // namespace valmorine
