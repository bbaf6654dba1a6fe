/*
 * Runs apply_launcher_content on small texts and checks both the error message and the four fields
 * it leaves behind. Each case starts from the same initial values, so a field that still holds its
 * own shows a line that was skipped or not reached. The fields are checked after a failure as
 * well, which pins down that lines before the failing one stay applied and later ones do not. A
 * separate test gives valid_utf8 one good text and five malformed ones.
 */
#include "formats/launcher_content.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/portable_support.h"

namespace valmorine {
namespace {

const std::string magic = "VALMORINE-CONTENT\t1\n";

LauncherTexts initial() { return {"news0", "events0", "status0", "https://site0/"}; }

// The community check stands for the URL policy: HTTPS only.
void https_only(std::string_view value) {
    if (value.substr(0, 8) != "https://") throw Error("Seule une origine HTTPS approuvee est autorisee");
}

struct ContentCase {
    const char* name;
    std::string text;
    // What the four fields hold afterwards, in the refused cases too.
    LauncherTexts expected;
    const char* message;
};

// gtest finds this overload by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const ContentCase& value, std::ostream* out) { *out << value.name; }

class LauncherContent : public testing::TestWithParam<ContentCase> {};

TEST_P(LauncherContent, AppliesLinesInOrder) {
    LauncherTexts texts = initial();
    // texts lives outside the lambda, so what was written before an exception can still be read
    // below.
    EXPECT_EQ(test::error_message([&] { apply_launcher_content(GetParam().text, texts, https_only); }),
              GetParam().message);
    EXPECT_EQ(texts.news, GetParam().expected.news);
    EXPECT_EQ(texts.events, GetParam().expected.events);
    EXPECT_EQ(texts.status_text, GetParam().expected.status_text);
    EXPECT_EQ(texts.website, GetParam().expected.website);
}

const std::string status_prefix = "\xC3\x89tat annonc\xC3\xA9 : ";

// A first line other than the exact header changes nothing and is no error. Within the content, a
// value of 180 bytes is taken, while one of 181 loses only its own line and the EVENTS line after
// it still counts. Invalid UTF-8 and a refused address stop the run instead: NEWS before them
// keeps n, and the line after them has no effect.
INSTANTIATE_TEST_SUITE_P(
    Content, LauncherContent,
    testing::Values(ContentCase{"AllKeys",
                                magic + "NEWS\tn\nEVENTS\te\nSTATUS\tEn ligne\nCOMMUNITY\thttps://c/",
                                {"n", "e", status_prefix + "En ligne", "https://c/"},
                                test::no_error},
                    ContentCase{"OtherVersion", "VALMORINE-CONTENT\t2\nNEWS\tn\n", initial(), test::no_error},
                    ContentCase{"ByteOrderMark", "\xEF\xBB\xBF" + magic + "NEWS\tn\n", initial(), test::no_error},
                    ContentCase{"CarriageReturns", "VALMORINE-CONTENT\t1\r\nNEWS\tn\r\n", initial(), test::no_error},
                    ContentCase{"ValueOf180",
                                magic + "NEWS\t" + std::string(180, 'a') + "\n",
                                {std::string(180, 'a'), "events0", "status0", "https://site0/"},
                                test::no_error},
                    ContentCase{"ValueOf181Skipped",
                                magic + "NEWS\t" + std::string(181, 'a') + "\nEVENTS\te\n",
                                {"news0", "e", "status0", "https://site0/"},
                                test::no_error},
                    ContentCase{"TabInValueSkipped", magic + "NEWS\ta\tb\n", initial(), test::no_error},
                    ContentCase{"UnknownKeySkipped", magic + "TITLE\tt\n\nno tab\n", initial(), test::no_error},
                    ContentCase{"LaterLineWins",
                                magic + "NEWS\ta\nNEWS\tb\n",
                                {"b", "events0", "status0", "https://site0/"},
                                test::no_error},
                    ContentCase{"InvalidUtf8Stops",
                                magic + "NEWS\tn\nEVENTS\t\xC0\xAF\nSTATUS\ts\n",
                                {"n", "events0", "status0", "https://site0/"},
                                "Texte UTF-8 invalide"},
                    ContentCase{"RefusedCommunityStops",
                                magic + "NEWS\tn\nCOMMUNITY\thttp://c/\nEVENTS\te\n",
                                {"n", "events0", "status0", "https://site0/"},
                                "Seule une origine HTTPS approuvee est autorisee"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ValidUtf8, RefusesOverlongSurrogatesAndTruncation) {
    EXPECT_TRUE(valid_utf8("caf\xC3\xA9 \xF0\x9F\x8E\xAE"));
    // In order: an overlong slash, the surrogate U+D800, U+110000 just past the last code point, a
    // three-byte sequence cut after two bytes, and a continuation byte with no lead.
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
        EXPECT_FALSE(valid_utf8(bad)) << bad;
    }
}

}  // namespace
}  // namespace valmorine
