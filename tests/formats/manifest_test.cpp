/*
 * Checks split_fields, parse_canonical_number and parse_manifest, first with tables of single
 * cases, then with full records, texts at the size and count limits, and random releases.
 * ManifestBuilder writes the texts and outcome turns a thrown Error into its message, so accepted
 * and refused texts go through the same comparison. Many cases carry two faults on purpose: they
 * fix which check speaks first, and a reordered parser would fail them even if it refused the same
 * texts.
 */
#include "formats/manifest.h"
#include "formats/canonical_number.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "manifest_builder.h"

namespace valmorine {
namespace {

using test::digest_of;
using test::ManifestBuilder;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// The message a refused text gives, or "accepted".
std::string outcome(const std::string& text) {
    // Only Error is turned into a message. Another exception type leaves this function and fails
    // the test, so a crash in parsing cannot pass for a refusal.
    try {
        parse_manifest(text);
        return "accepted";
    } catch (const Error& failure) {
        return failure.what();
    }
}

// length must be at least the size of stem, since the unsigned subtraction would otherwise wrap to
// a huge count. For the stem p0/ and length 180 it adds 177 x.
std::string path_of_length(const std::string& stem, std::size_t length) {
    return stem + std::string(length - stem.size(), 'x');
}

// ---------------------------------------------------------------------------------------------

struct SplitCase {
    std::string text;
    // Views of string literals, which live for the whole program, so copying a case around leaves
    // them valid.
    std::vector<std::string_view> pieces;
};

class SplitFields : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitFields, KeepsEveryPieceBetweenSeparators) {
    EXPECT_EQ(split_fields(GetParam().text, '\t'), GetParam().pieces);
}

// Each text gives one piece more than it has tabs: the five pieces of the fifth case come from
// four tabs, with empty ones at both ends and in the middle. Spaces and line feeds are ordinary
// characters here.
INSTANTIATE_TEST_SUITE_P(Table, SplitFields,
                         testing::Values(SplitCase{"", {""}}, SplitCase{"abc", {"abc"}}, SplitCase{"a\tb", {"a", "b"}},
                                         SplitCase{"\t", {"", ""}}, SplitCase{"\ta\t\tb\t", {"", "a", "", "b", ""}},
                                         SplitCase{"a b\nc", {"a b\nc"}}));

// ---------------------------------------------------------------------------------------------

struct NumberCase {
    const char* name;
    std::string text;
    std::uint64_t maximum;
    std::uint64_t value;  // when accepted
    const char* message;  // nullptr: accepted
};

// gtest prints a failing parameter through this operator; the text is quoted so that a leading or
// trailing space can be seen.
std::ostream& operator<<(std::ostream& out, const NumberCase& item) {
    return out << '"' << item.text << "\" max " << item.maximum;
}

class CanonicalNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(CanonicalNumber, ParsesOnlyTheCanonicalFormWithinTheMaximum) {
    const NumberCase& item = GetParam();
    // An accepted case ends here, so the code below can expect an exception and treat a normal
    // return as a failure.
    if (item.message == nullptr) {
        EXPECT_EQ(parse_canonical_number(item.text, item.maximum), item.value);
        return;
    }
    try {
        parse_canonical_number(item.text, item.maximum);
        ADD_FAILURE() << "accepted";
    } catch (const Error& failure) {
        // Compares the characters; the message and the table entry are different pointers.
        EXPECT_STREQ(failure.what(), item.message);
    }
}

const char* const not_canonical = "Nombre non canonique";
const char* const out_of_range = "Nombre invalide ou hors limites";

// Most limits come as a pair, the maximum itself and the number one above it. The texts beyond 64
// bits matter because a parser that multiplies first and checks later would wrap:
// 184467440737095516150 is the largest 64-bit value with one more digit. The leading zero in 0x1
// must win over the letter x, while 12a has no such fault and is out of range.
INSTANTIATE_TEST_SUITE_P(
    Table, CanonicalNumber,
    testing::Values(
        NumberCase{"zero", "0", u64_max, 0, nullptr}, NumberCase{"zero_at_zero_maximum", "0", 0, 0, nullptr},
        NumberCase{"at_maximum", "3", 3, 3, nullptr},
        NumberCase{"size_limit", "17179869184", 17179869184ULL, 17179869184ULL, nullptr},
        NumberCase{"u32_limit", "4294967295", 4294967295ULL, 4294967295ULL, nullptr},
        NumberCase{"u64_limit", "18446744073709551615", u64_max, u64_max, nullptr},
        NumberCase{"tens", "1020", u64_max, 1020, nullptr}, NumberCase{"empty", "", u64_max, 0, not_canonical},
        NumberCase{"double_zero", "00", u64_max, 0, not_canonical},
        NumberCase{"leading_zero", "007", u64_max, 0, not_canonical},
        NumberCase{"leading_zero_before_non_digit", "0x1", u64_max, 0, not_canonical},
        NumberCase{"minus", "-1", u64_max, 0, out_of_range}, NumberCase{"plus", "+1", u64_max, 0, out_of_range},
        NumberCase{"leading_space", " 1", u64_max, 0, out_of_range},
        NumberCase{"trailing_space", "1 ", u64_max, 0, out_of_range},
        NumberCase{"letter", "12a", u64_max, 0, out_of_range},
        NumberCase{"decimal_point", "1.0", u64_max, 0, out_of_range},
        NumberCase{"above_size_limit", "17179869185", 17179869184ULL, 0, out_of_range},
        NumberCase{"above_u32", "4294967296", 4294967295ULL, 0, out_of_range},
        NumberCase{"above_u64", "18446744073709551616", u64_max, 0, out_of_range},
        NumberCase{"u64_one_more_digit", "184467440737095516150", u64_max, 0, out_of_range},
        NumberCase{"twenty_nines", "99999999999999999999", u64_max, 0, out_of_range},
        NumberCase{"one_above_maximum", "4", 3, 0, out_of_range},
        NumberCase{"two_digits_above_maximum", "10", 9, 0, out_of_range},
        // A digit above the maximum must not wrap the bound computation around.
        NumberCase{"digit_above_zero_maximum", "1", 0, 0, out_of_range},
        NumberCase{"digit_above_small_maximum", "9", 5, 0, out_of_range}),
    [](const testing::TestParamInfo<NumberCase>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------------

struct ManifestCase {
    const char* name;
    std::string text;
    const char* expected;  // the message, or "accepted"
};

// Prints the short name, since a whole manifest would drown the failure message.
std::ostream& operator<<(std::ostream& out, const ManifestCase& item) { return out << item.name; }

class ManifestVerdict : public testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestVerdict, GivesTheFirstFailureInCheckOrder) { EXPECT_EQ(outcome(GetParam().text), GetParam().expected); }

// gtest needs names that are unique within one instantiation and made of letters, digits and
// underscores, so new table entries must keep to that. The prefixes Bytes, ReleaseLine, EntryLines
// and ReleaseRules keep the groups apart.
std::string manifest_case_name(const testing::TestParamInfo<ManifestCase>& info) { return info.param.name; }

// One good FILE line, so that the release is not empty and the fault a case adds is what gets
// reported. Added paths must not repeat pack/data.eix or be the name of its folder, unless that is
// the point.
ManifestBuilder valid() { return ManifestBuilder().file("pack/data.eix"); }

// Compared in full with the thrown text, so a change of wording in the parser must be made here as
// well.
const char* const too_big = "Manifeste tronque ou trop grand";
const char* const encoding = "Encodage de manifeste invalide";
const char* const format = "Format non compatible";
const char* const header = "Entete de publication invalide";
const char* const identifier = "Identifiant de publication invalide";
const char* const zero = "Version zero interdite";
const char* const bad_line = "Ligne de manifeste invalide";
const char* const bad_digest = "SHA-256 invalide";
const char* const config = "Configuration patcher interdite dans le manifeste jeu";
const char* const duplicate = "Chemin duplique ou conflit de casse";
const char* const conflict = "Conflit fichier/dossier";
const char* const empty_release = "Publication vide";

// Fixes the order of the first three checks. A text with a carriage return and no final line feed
// is cut short, not badly encoded; the text bad with a carriage return and a line feed is badly
// encoded, not of a wrong format. The path with the byte 7F is written as two literals because the
// hex escape would otherwise take the following b as another digit.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ManifestVerdict,
    testing::Values(
        ManifestCase{"empty", "", too_big},
        ManifestCase{"final_line_feed_missing",
                     [] {
                         // The lambda is called on the spot, since pop_back needs a named string
                         // to work on.
                         std::string cut = valid().text();
                         cut.pop_back();
                         return cut;
                     }(),
                     too_big},
        ManifestCase{"missing_line_feed_before_encoding", "VALMORINE\t1\r", too_big},
        ManifestCase{"crlf", "VALMORINE\t1\r\nRELEASE\t1\ta\tb\t1\r\nFILE\ta\t1\t" + digest_of(1) + "\r\n", encoding},
        ManifestCase{"byte_order_mark", "\xEF\xBB\xBF" + valid().text(), encoding},
        ManifestCase{"delete_byte",
                     valid()
                         .file("a\x7F"
                               "b")
                         .text(),
                     encoding},
        ManifestCase{"high_byte", valid().file("caf\xC3\xA9").text(), encoding},
        ManifestCase{"nul_byte", valid().text() + std::string(1, '\0') + "\n", encoding},
        ManifestCase{"vertical_tab", valid().line("FILE\v").text(), encoding},
        ManifestCase{"encoding_before_format", "bad\r\n", encoding},
        ManifestCase{"single_line", "VALMORINE\t1\n", format}, ManifestCase{"single_empty_line", "\n", format},
        ManifestCase{"format_two", ManifestBuilder().format("VALMORINE\t2").file("a").text(), format},
        ManifestCase{"format_lower", ManifestBuilder().format("valmorine\t1").file("a").text(), format},
        ManifestCase{"format_space", ManifestBuilder().format("VALMORINE 1").file("a").text(), format},
        ManifestCase{"format_extra_field", ManifestBuilder().format("VALMORINE\t1\t").file("a").text(), format},
        ManifestCase{"format_empty", ManifestBuilder().format("").file("a").text(), format},
        ManifestCase{"format_before_release_line", ManifestBuilder().format("VALMORINE\t01").release_line("x").text(),
                     format}),
    manifest_case_name);

// Shows the order inside the release line: the field count and keyword, then the sequence, then
// the minimum version, then both identifiers, and zero last. So 01 with the identifier "bad id"
// reports the number, while 0 with the identifier "a b" reports the identifier. Zero is a
// well-formed number, which is why it has a message of its own. The last case shows that the
// release line is settled before any entry is read.
INSTANTIATE_TEST_SUITE_P(
    ReleaseLine, ManifestVerdict,
    testing::Values(
        ManifestCase{"four_fields", valid().release_line("RELEASE\t1\ta\tb").text(), header},
        ManifestCase{"six_fields", valid().release_line("RELEASE\t1\ta\tb\t1\t").text(), header},
        ManifestCase{"lower_keyword", valid().release_line("release\t1\ta\tb\t1").text(), header},
        ManifestCase{"empty_line", valid().release_line("").text(), header},
        ManifestCase{"entry_as_release", valid().release_line("FILE\ta\t1\t" + digest_of(1)).text(), header},
        ManifestCase{"sequence_leading_zero", valid().release("007", "a", "b", "1").text(), not_canonical},
        ManifestCase{"sequence_empty", valid().release("", "a", "b", "1").text(), not_canonical},
        ManifestCase{"sequence_sign", valid().release("+1", "a", "b", "1").text(), out_of_range},
        ManifestCase{"sequence_max", valid().release("18446744073709551615", "a", "b", "1").text(), "accepted"},
        ManifestCase{"sequence_above_max", valid().release("18446744073709551616", "a", "b", "1").text(), out_of_range},
        ManifestCase{"sequence_one_more_digit", valid().release("184467440737095516150", "a", "b", "1").text(),
                     out_of_range},
        ManifestCase{"min_version_max", valid().release("1", "a", "b", "4294967295").text(), "accepted"},
        ManifestCase{"min_version_above_max", valid().release("1", "a", "b", "4294967296").text(), out_of_range},
        ManifestCase{"min_version_leading_zero", valid().release("1", "a", "b", "06").text(), not_canonical},
        ManifestCase{"sequence_before_identifier", valid().release("01", "bad id", "b", "1").text(), not_canonical},
        ManifestCase{"min_version_before_identifier", valid().release("1", "bad id", "b", "x").text(), out_of_range},
        ManifestCase{"identifier_64", valid().release("1", std::string(64, 'a'), "b", "1").text(), "accepted"},
        ManifestCase{"identifier_65", valid().release("1", std::string(65, 'a'), "b", "1").text(), identifier},
        ManifestCase{"identifier_empty", valid().release("1", "", "b", "1").text(), identifier},
        ManifestCase{"identifier_space", valid().release("1", "r 1", "b", "1").text(), identifier},
        ManifestCase{"identifier_slash", valid().release("1", "r/1", "b", "1").text(), identifier},
        ManifestCase{"identifier_plus", valid().release("1", "r+1", "b", "1").text(), identifier},
        ManifestCase{"identifier_full_alphabet", valid().release("1", "09azAZ.-_", "b", "1").text(), "accepted"},
        ManifestCase{"label_64", valid().release("1", "a", std::string(64, 'Z'), "1").text(), "accepted"},
        ManifestCase{"label_65", valid().release("1", "a", std::string(65, 'Z'), "1").text(), identifier},
        ManifestCase{"label_empty", valid().release("1", "a", "", "1").text(), identifier},
        ManifestCase{"label_colon", valid().release("1", "a", "v:1", "1").text(), identifier},
        ManifestCase{"identifier_before_zero", valid().release("0", "a b", "b", "0").text(), identifier},
        ManifestCase{"sequence_zero", valid().release("0", "a", "b", "1").text(), zero},
        ManifestCase{"min_version_zero", valid().release("1", "a", "b", "0").text(), zero},
        ManifestCase{"zero_before_entries", ManifestBuilder().release("0", "a", "b", "1").line("junk").text(), zero}),
    manifest_case_name);

// Within one line the order is path, digest, size. A FILE line for a with size 007 and digest XYZ
// therefore reports the digest, and /a with the same digest reports the path. The upper-case
// digests keep their length of 64, so that only the letters can be at fault. Between lines the
// earlier one wins: a/./b is reported although garbage and a bad digest follow it.
INSTANTIATE_TEST_SUITE_P(
    EntryLines, ManifestVerdict,
    testing::Values(
        ManifestCase{"file_five_fields", valid().line("FILE\ta\t1\t" + digest_of(1) + "\tx").text(), bad_line},
        ManifestCase{"file_lower_keyword", valid().line("file\ta\t1\t" + digest_of(1)).text(), bad_line},
        ManifestCase{"delete_with_size", valid().line("DELETE\ta\t1\t" + digest_of(1)).text(), bad_line},
        ManifestCase{"file_without_size", valid().line("FILE\ta\t" + digest_of(1)).text(), bad_line},
        ManifestCase{"two_fields", valid().line("DELETE\ta").text(), bad_line},
        ManifestCase{"keyword_only", valid().line("FILE").text(), bad_line},
        ManifestCase{"double_final_line_feed", valid().text() + "\n", bad_line},
        ManifestCase{"empty_line_between", valid().line("").file("b").text(), bad_line},
        ManifestCase{"second_release_line", valid().line("RELEASE\t1\ta\tb\t1").text(), bad_line},
        ManifestCase{"space_separated", valid().line("FILE a 1 " + digest_of(1)).text(), bad_line},
        ManifestCase{"file_path_rule", valid().file("../x").text(), "Composant de chemin dangereux"},
        ManifestCase{"delete_path_rule", valid().remove("a:b").text(), "Caractere de chemin interdit"},
        ManifestCase{"file_executable", valid().file("tools/setup.exe").text(),
                     "Executable additionnel interdit dans le manifeste jeu"},
        ManifestCase{"delete_reserved", valid().remove("sub/manifest.rpm").text(),
                     "Fichier reserve au systeme ou au patcher"},
        ManifestCase{"file_empty_path", valid().file("").text(), "Chemin invalide"},
        ManifestCase{"path_before_digest", valid().file("/a", "1", "XYZ").text(), "Chemin invalide"},
        ManifestCase{"digest_before_size", valid().file("a", "007", "XYZ").text(), bad_digest},
        ManifestCase{"digest_upper", valid().file("a", "1", "ABCDEF" + digest_of(3).substr(6)).text(), bad_digest},
        ManifestCase{"digest_one_upper", valid().file("a", "1", digest_of(3).substr(0, 63) + "F").text(), bad_digest},
        ManifestCase{"digest_63", valid().file("a", "1", digest_of(3).substr(1)).text(), bad_digest},
        ManifestCase{"digest_65", valid().file("a", "1", digest_of(3) + "0").text(), bad_digest},
        ManifestCase{"digest_not_hex", valid().file("a", "1", std::string(64, 'g')).text(), bad_digest},
        ManifestCase{"digest_empty", valid().file("a", "1", "").text(), bad_digest},
        ManifestCase{"delete_digest_upper", valid().remove("a", std::string(64, 'A')).text(), bad_digest},
        ManifestCase{"size_leading_zero", valid().file("a", "007").text(), not_canonical},
        ManifestCase{"size_empty", valid().file("a", "").text(), not_canonical},
        ManifestCase{"size_zero", valid().file("a", "0").text(), "accepted"},
        ManifestCase{"size_limit", valid().file("a", "17179869184").text(), "accepted"},
        ManifestCase{"size_above_limit", valid().file("a", "17179869185").text(), out_of_range},
        ManifestCase{"size_negative", valid().file("a", "-1").text(), out_of_range},
        ManifestCase{"first_bad_line_wins", valid().file("a/./b").line("garbage").file("b", "1", "X").text(),
                     "Composant de chemin dangereux"}),
    manifest_case_name);

// Duplicates belong to the line where they appear, while folder conflicts wait until the lines
// have passed, and an empty release comes last. So a, then A, then junk is a duplicate, but a,
// then a/b, then junk is a bad line. The sibling case matters to a check that sorts: space, hyphen
// and dot sort before the slash, so "a b", a-b and a.b stand between a and a/c, and comparing
// neighbours alone would miss the conflict.
INSTANTIATE_TEST_SUITE_P(
    ReleaseRules, ManifestVerdict,
    testing::Values(
        ManifestCase{"config_at_top", valid().file("valmorine.ini").text(), config},
        ManifestCase{"config_at_top_upper", valid().file("Valmorine.INI").text(), config},
        ManifestCase{"config_deleted", valid().remove("valmorine.ini").text(), config},
        ManifestCase{"config_in_folder", valid().file("defaults/valmorine.ini").text(), "accepted"},
        ManifestCase{"config_before_duplicate", valid().file("valmorine.ini").file("valmorine.ini").text(), config},
        ManifestCase{"file_file_case", valid().file("Data/Map.bin").file("data/map.BIN").text(), duplicate},
        ManifestCase{"file_file_same", valid().file("a").file("a").text(), duplicate},
        ManifestCase{"file_delete_same", valid().file("old.txt").remove("old.txt").text(), duplicate},
        ManifestCase{"delete_file_case", valid().remove("OLD.txt").file("old.TXT").text(), duplicate},
        ManifestCase{"delete_delete", valid().remove("x").remove("X").text(), duplicate},
        ManifestCase{"duplicate_before_later_bad_line", valid().file("a").file("A").line("junk").text(), duplicate},
        // Duplicates are looked for after the line pass, yet still rank by their line.
        ManifestCase{"bad_line_before_duplicate", valid().line("junk").file("a").file("A").text(), bad_line},
        ManifestCase{"failing_line_repeats_a_path", valid().file("a").file("A", "1", "XYZ").text(), bad_digest},
        ManifestCase{"duplicate_before_later_path_rule", valid().file("x").file("X").file("../y").text(), duplicate},
        ManifestCase{"bad_line_before_folder_conflict", valid().file("a").file("a/b").line("junk").text(), bad_line},
        ManifestCase{"file_then_folder", valid().file("data").file("data/x.bin").text(), conflict},
        ManifestCase{"folder_then_file", valid().file("data/x.bin").file("data").text(), conflict},
        ManifestCase{"conflict_across_case", valid().file("Data").file("dATA/x").text(), conflict},
        ManifestCase{"conflict_deep", valid().file("a/b").file("a/b/c/d/e").text(), conflict},
        ManifestCase{"conflict_with_delete", valid().remove("old").file("old/new.bin").text(), conflict},
        ManifestCase{"conflict_past_siblings", valid().file("a").file("a b").file("a-b").file("a.b").file("a/c").text(),
                     conflict},
        ManifestCase{"no_conflict_similar_names",
                     valid().file("a").file("a b/x").file("a-b/x").file("a.b/x").file("ab/x").text(), "accepted"},
        ManifestCase{"no_conflict_siblings", valid().file("a/b").file("a/bc").file("a/b.c").file("a/c/d").text(),
                     "accepted"},
        ManifestCase{"conflict_before_empty", ManifestBuilder().remove("a").remove("a/b").text(), conflict},
        ManifestCase{"no_entries", ManifestBuilder().text(), empty_release},
        ManifestCase{"only_deletes", ManifestBuilder().remove("a").remove("b/c").text(), empty_release}),
    manifest_case_name);

// ---------------------------------------------------------------------------------------------

TEST(ParseManifest, FillsTheRecordExactly) {
    // Uses the largest accepted sequence, minimum version and size, so a field stored in too
    // narrow a type would show. FILE and DELETE lines alternate, which tests that each list takes
    // its own lines in order.
    const std::string text = ManifestBuilder()
                                 .release("18446744073709551615", "r-2024.06_1", "Saison.2", "4294967295")
                                 .file("Metin2Client.exe", "17179869184", digest_of(10))
                                 .remove("Old/Data.EIX", digest_of(11))
                                 .file("pack/Data.eix", "0", digest_of(12))
                                 .remove("b", digest_of(13))
                                 .file("a", "7", digest_of(14))
                                 .text();

    const Release release = parse_manifest(text);

    EXPECT_EQ(release.sequence, u64_max);
    EXPECT_EQ(release.min_patcher_version, 4294967295U);
    EXPECT_EQ(release.release_id, "r-2024.06_1");
    EXPECT_EQ(release.label, "Saison.2");
    // The record keeps the manifest text byte for byte.
    EXPECT_EQ(release.text, text);
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(release.files.size(), 3U);
    // Stored as written: folding serves the comparisons and must not leak into the record.
    EXPECT_EQ(release.files[0].path, "Metin2Client.exe");
    EXPECT_EQ(release.files[0].size, 17179869184ULL);
    EXPECT_EQ(release.files[0].sha256, digest_of(10));
    EXPECT_EQ(release.files[1].path, "pack/Data.eix");
    EXPECT_EQ(release.files[1].size, 0U);
    EXPECT_EQ(release.files[1].sha256, digest_of(12));
    EXPECT_EQ(release.files[2].path, "a");
    EXPECT_EQ(release.files[2].size, 7U);
    EXPECT_EQ(release.files[2].sha256, digest_of(14));
    ASSERT_EQ(release.deletes.size(), 2U);
    EXPECT_EQ(release.deletes[0].path, "Old/Data.EIX");
    EXPECT_EQ(release.deletes[0].sha256, digest_of(11));
    EXPECT_EQ(release.deletes[1].path, "b");
    EXPECT_EQ(release.deletes[1].sha256, digest_of(13));
}

TEST(ParseManifest, KeepsTheManifestOrderOfEntries) {
    // Deliberately not sorted: the order is the order of installing.
    const std::vector<std::string> paths = {"z/last", "A", "m/Mid", "b", "Y/a"};
    ManifestBuilder builder;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The index is both the size and the seed of the digest, so each entry carries its own
        // position and a reordered list cannot match by chance.
        builder.file(paths[i], std::to_string(i), digest_of(i));
        // The folder gone/ keeps these paths apart from the FILE paths, which would otherwise be
        // duplicates. Seeds from 100 up give them digests of their own.
        builder.remove("gone/" + paths[i], digest_of(100 + i));
    }
    const Release release = parse_manifest(builder.text());

    ASSERT_EQ(release.files.size(), paths.size());
    ASSERT_EQ(release.deletes.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(release.files[i].path, paths[i]);
        EXPECT_EQ(release.files[i].size, i);
        EXPECT_EQ(release.deletes[i].path, "gone/" + paths[i]);
        EXPECT_EQ(release.deletes[i].sha256, digest_of(100 + i));
    }
}

// ---------------------------------------------------------------------------------------------
// Limits that need large texts.

ManifestBuilder with_entries(std::size_t files, std::size_t deletes) {
    // The index makes the names distinct and the folders f and d keep the two kinds apart, so
    // these entries alone bring no duplicate and no folder conflict. With files set to 0 the
    // release has nothing to install, which a caller may want as a second fault.
    ManifestBuilder builder;
    for (std::size_t i = 0; i < files; ++i) builder.file("f/" + std::to_string(i) + ".bin");
    for (std::size_t i = 0; i < deletes; ++i) builder.remove("d/" + std::to_string(i) + ".bin");
    return builder;
}

TEST(ParseManifest, AcceptsFiftyThousandEntries) {
    // Neither list reaches the limit alone; 30000 and 20000 add up to exactly 50000, so this shows
    // that the last permitted entry is still accepted.
    const Release release = parse_manifest(with_entries(30000, 20000).text());
    EXPECT_EQ(release.files.size(), 30000U);
    EXPECT_EQ(release.deletes.size(), 20000U);
}

TEST(ParseManifest, RefusesTheEntryAfterFiftyThousand) {
    EXPECT_EQ(outcome(with_entries(30000, 20001).text()), "Trop de fichiers");
    // Counted before the release-wide checks that follow the line pass.
    EXPECT_EQ(outcome(with_entries(0, 50001).text()), "Trop de fichiers");
    // f is also the folder of the other entries, so the text holds a conflict too, but the count
    // is reported because it fails during the line pass.
    EXPECT_EQ(outcome(with_entries(50000, 0).file("f").text()), "Trop de fichiers");
}

TEST(ParseManifest, EntryLimitRanksWithTheOtherFailuresByLine) {
    // The entry past the limit fails its own line checks and the duplicate check first.
    EXPECT_EQ(outcome(with_entries(50000, 0).file("f/0.bin").text()), duplicate);
    // g is a new path and would be entry 50001, yet its size is read before it is counted.
    EXPECT_EQ(outcome(with_entries(50000, 0).file("g", "007").text()), not_canonical);
    // Lines after it are never looked at.
    EXPECT_EQ(outcome(with_entries(50000, 0).file("g").line("junk").text()), "Trop de fichiers");
}

// Long lines that fill the text up to exactly `size` bytes.
std::string manifest_of_size(std::size_t size) {
    ManifestBuilder builder;
    // Starts with the format and release lines already counted, so size must be larger than those
    // two lines and leave room for the last two entries.
    std::size_t used = builder.text().size();
    std::size_t index = 0;
    // A FILE line with a one-digit size is 73 bytes plus its path of up to 180.
    const auto add = [&](std::size_t line_bytes) {
        // The running index gives each line its own folder, which rules out duplicates and
        // conflicts however many lines are needed.
        const std::string stem = "p" + std::to_string(index++) + "/";
        // Turns a wanted line length into a path length: 253 bytes give a path of 180, the longest
        // allowed.
        builder.file(path_of_length(stem, line_bytes - 73));
        used += line_bytes;
    };
    while (size - used > 2 * 253) add(253);
    // The loop stops with 254 to 506 bytes to fill. One line could not hold more than 253, so the
    // rest is split in two: 255 becomes 127 and 128, and 506 becomes twice 253. Both paths are
    // then 54 to 180 bytes long, enough for the stem and within the limit.
    const std::size_t rest = size - used;
    add(rest / 2);
    add(rest - rest / 2);
    return builder.text();
}

TEST(ParseManifest, SizeLimitIsEightMebibytes) {
    // At 253 bytes a line this takes about 33000 entries, well under the entry limit, so the size
    // is the only limit being tested.
    std::string text = manifest_of_size(8388608);
    // Checks the helper itself: a text one byte short would pass below and prove nothing about the
    // limit.
    ASSERT_EQ(text.size(), 8388608U);
    EXPECT_EQ(parse_manifest(text).text, text);

    // The last line ends with 68 bytes after its path: a tab, the size, a tab, 64 digits and the
    // line feed. Going back 70 lands before the last two characters of the path, so the line keeps
    // its fields and its digest.
    text.insert(text.size() - 70, "x");  // one more byte in the last path
    EXPECT_EQ(outcome(text), "Manifeste tronque ou trop grand");
}

// ---------------------------------------------------------------------------------------------
// The file/folder check against its definition: a folded path cut at any slash must not be
// another entry's folded path. Names are picked so that siblings sort between a folder and its
// content (" ", "-", "." sort before "/").

bool has_folder_conflict(const std::set<std::string>& paths) {
    // Expects paths that are already folded, since the lookup compares exact bytes. For a/b/c it
    // looks up a, then a/b. It does not use the sorted order of the set, so it cannot share a
    // mistake about neighbours with a parser that does.
    for (const std::string& path : paths) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            if (paths.count(path.substr(0, slash)) != 0) return true;
        }
    }
    return false;
}

TEST(ParseManifest, FileFolderCheckMatchesItsDefinitionOnRandomReleases) {
    const std::vector<std::string> names = {"a", "A", "b", "a b", "a-b", "a.b", "ab", "a_"};
    std::mt19937 random(20240611);
    // Both counters exist only for the two checks at the end of the test.
    int conflicts = 0;
    int clean = 0;
    for (int round = 0; round < 3000; ++round) {
        std::set<std::string> folded;
        ManifestBuilder builder;
        // 1 to 8 entries from eight names. Such small numbers make it likely that one path turns
        // up as the folder of another.
        const int count = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            std::string path = names[random() % names.size()];
            // 0 to 3 further levels, so a path has one to four components.
            const int depth = static_cast<int>(random() % 4);
            for (int level = 0; level < depth; ++level) path += "/" + names[random() % names.size()];
            std::string lower = path;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
            // A repeated path would be refused as a duplicate and hide the verdict under test. It
            // is dropped before the builder sees it, so the set and the manifest describe the same
            // entries.
            if (!folded.insert(lower).second) continue;
            // About a third of the entries are deletions, because a conflict counts across both
            // kinds.
            if (random() % 3 == 0) {
                builder.remove(path);
            } else {
                builder.file(path);
            }
        }
        builder.file("z");  // never empty, never in conflict
        folded.insert("z");
        // Worked out from the set alone, before the parser sees the text, so the two answers are
        // independent.
        const bool expected = has_folder_conflict(folded);
        (expected ? conflicts : clean) += 1;
        // Stops at the first mismatch and prints the whole manifest, which is short enough here to
        // be checked by hand.
        ASSERT_EQ(outcome(builder.text()), expected ? "Conflit fichier/dossier" : "accepted") << builder.text();
    }
    // Both verdicts must have been exercised for the comparison to mean anything.
    EXPECT_GT(conflicts, 300);
    EXPECT_GT(clean, 300);
}

}  // namespace
}  // namespace valmorine
