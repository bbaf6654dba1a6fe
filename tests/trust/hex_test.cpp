#include "trust/hex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/error.h"

namespace valmorine {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

struct HexPair {
    std::string bytes;
    std::string text;
};

void PrintTo(const HexPair& pair, std::ostream* out) { *out << '"' << pair.text << '"'; }

class HexRoundTrip : public ::testing::TestWithParam<HexPair> {};

TEST_P(HexRoundTrip, EncodesLowerCaseAndDecodesBack) {
    EXPECT_EQ(hex_encode(GetParam().bytes), GetParam().text);
    EXPECT_EQ(hex_decode(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, HexRoundTrip,
                         ::testing::Values(HexPair{"", ""}, HexPair{std::string(1, '\0'), "00"}, HexPair{"\xff", "ff"},
                                           HexPair{"\x0f\xf0", "0ff0"},
                                           HexPair{"\x01\x23\x45\x67\x89\xab\xcd\xef", "0123456789abcdef"},
                                           HexPair{std::string("a\0b", 3), "610062"}));

TEST(Hex, EveryByteValueRoundTrips) {
    std::string all;
    for (int value = 0; value < 256; ++value) all.push_back(static_cast<char>(value));
    const std::string text = hex_encode(all);
    ASSERT_EQ(text.size(), 512u);
    EXPECT_EQ(text.substr(0, 8), "00010203");
    EXPECT_EQ(text.substr(504), "fcfdfeff");
    EXPECT_EQ(hex_decode(text), all);
}

class HexRefused : public ::testing::TestWithParam<std::string> {};

TEST_P(HexRefused, FailsWithHexadecimalInvalide) {
    EXPECT_THAT([&] { hex_decode(GetParam()); }, ThrowsMessage<Error>(StrEq("Hexadecimal invalide")));
}

INSTANTIATE_TEST_SUITE_P(Table, HexRefused,
                         ::testing::Values("0A", "0a0", "a", "AB", "0g", "g0", "zz", "0x", " 0", "00 ", "-1", "+1",
                                           std::string("0\0", 2), "abcdeF", "\xc3\xa9"));

class Sha256TextAccepted : public ::testing::TestWithParam<std::string> {};

TEST_P(Sha256TextAccepted, PassesTheCheck) { EXPECT_NO_THROW(check_sha256_text(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Table, Sha256TextAccepted,
                         ::testing::Values(std::string(64, '0'), std::string(64, 'f'),
                                           "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

class Sha256TextRefused : public ::testing::TestWithParam<std::string> {};

TEST_P(Sha256TextRefused, FailsWithSha256Invalide) {
    EXPECT_THAT([&] { check_sha256_text(GetParam()); }, ThrowsMessage<Error>(StrEq("SHA-256 invalide")));
}

INSTANTIATE_TEST_SUITE_P(Table, Sha256TextRefused,
                         ::testing::Values("", std::string(63, 'a'), std::string(65, 'a'), std::string(128, 'a'),
                                           "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
                                           "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015aD",
                                           "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a ",
                                           "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ag",
                                           std::string(63, 'a') + '\0'));

}  // namespace
}  // namespace valmorine
