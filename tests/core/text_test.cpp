/*
 * Tests conversion between UTF-8 and UTF-16, and lowercasing limited to ASCII. The two directions
 * treat bad input differently: ill-formed UTF-8 makes the whole conversion throw Error, while an
 * unpaired UTF-16 surrogate becomes U+FFFD and the text around it is kept.
 */
#include "core/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.h"

namespace valmorine {
namespace {

TEST(Utf8ToUtf16, ConvertsWellFormedText) {
    EXPECT_EQ(utf8_to_utf16(""), L"");
    EXPECT_EQ(utf8_to_utf16("\xC3\xA9"), L"\u00E9");
    EXPECT_EQ(utf8_to_utf16("Valmorine \xE2\x80\x94 erreur"), L"Valmorine \u2014 erreur");
    // U+1F600 needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose top ten bits (0x3D) give
    // D83D and low ten bits (0x200) give DE00.
    EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80"), std::wstring(L"\xD83D\xDE00"));
}

class Utf8Refused : public testing::TestWithParam<const char*> {};

TEST_P(Utf8Refused, WholeTextIsRefused) {
    try {
        utf8_to_utf16(GetParam());
        FAIL() << "accepted";
    } catch (const Error& failure) {
        EXPECT_STREQ(failure.what(), "Texte UTF-8 invalide");
    }
}

INSTANTIATE_TEST_SUITE_P(IllFormed, Utf8Refused,
                         testing::Values("\xE9",                // Latin-1 e acute
                                         "ok\x80",              // stray continuation byte
                                         "\xED\xA0\x80",        // encoded surrogate
                                         "\xC0\xAF",            // overlong form
                                         "\xE2\x82",            // truncated sequence
                                         "\xF4\x90\x80\x80"));  // above U+10FFFF

TEST(Utf16ToUtf8, RoundTripsAndReplacesUnpairedSurrogates) {
    EXPECT_EQ(utf16_to_utf8(L""), "");
    EXPECT_EQ(utf16_to_utf8(L"\u00C9tat \u2014"), "\xC3\x89tat \xE2\x80\x94");
    // The literals are split before "b" because it would otherwise be read as one more hex digit
    // of the escape.
    EXPECT_EQ(utf16_to_utf8(std::wstring(L"a\xD800"
                                         L"b")),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(AsciiLower, LowersOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower(std::string("SELF-Helper.EXE")), "self-helper.exe");
    // The accented capital stays: only A to Z are folded.
    EXPECT_EQ(ascii_lower(std::string("\xC3\x89TAT")), "\xC3\x89tat");
    // These four symbols sit just outside A-Z and a-z in ASCII, so a range off by one would show.
    EXPECT_EQ(ascii_lower(std::wstring(L"\u00C9TAT@[`{")), L"\u00C9tat@[`{");
}

}  // namespace
}  // namespace valmorine
