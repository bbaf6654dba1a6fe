/*
 * Checks how a two-line executable descriptor is parsed and refused, in two stages. The table
 * feeds unsigned texts straight to the field parser, with the running version fixed at 6, and
 * compares the first error given. The last test goes through the signed entry point, where a bad
 * signature has to be reported before anything in the text is. Exact messages are compared, so the
 * order of the rules is tested along with the rules themselves.
 */
#include "formats/self_descriptor.h"

#include <gtest/gtest.h>

#include "core/version.h"
#include "support/portable_support.h"
#include "support/signing.h"

namespace valmorine {
namespace {

const std::string digest(64, 'a');

// The numbers are passed as text so that a case can hold forms no integer could, such as "07" or
// "99999999999x".
std::string line2(const std::string& version, const std::string& min, const std::string& size,
                  const std::string& sha = digest) {
    return "VALMORINE-SELF\t1\nSELF\t" + version + "\t" + min + "\t" + size + "\t" + sha + "\n";
}

struct FieldCase {
    const char* name;
    std::string text;
    bool allow_same;
    bool allow_older;
    // The exact text of the first error, or test::no_error where the descriptor must be accepted.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const FieldCase& value, std::ostream* out) { *out << value.name; }

class SelfDescriptorFields : public testing::TestWithParam<FieldCase> {};

TEST_P(SelfDescriptorFields, GiveTheFirstBrokenRule) {
    const FieldCase& c = GetParam();
    // Running version 6 is a literal, not patcher_version, so the table's expectations hold when
    // the program's version changes.
    EXPECT_EQ(test::error_message([&] {
                  parse_self_descriptor_fields(c.text, 6, {.allow_same = c.allow_same, .allow_older = c.allow_older});
              }),
              c.message);
}

// Most refusals allow same and older versions, so the version policy cannot be what stops them. A
// carriage return on line one breaks the format line, while on line two it stays attached to the
// digest, making 65 characters. The limits are tested on both sides: 4294967295 passes and
// 4294967296 does not; 17179869184 (16 GiB) passes and one byte more does not.
INSTANTIATE_TEST_SUITE_P(
    Self, SelfDescriptorFields,
    testing::Values(
        FieldCase{"Accepted", line2("7", "6", "10"), false, false, test::no_error},
        FieldCase{"CrLfEverywhere", "VALMORINE-SELF\t1\r\nSELF\t7\t6\t10\t" + digest + "\r\n", true, true,
                  "Format executable incompatible"},
        FieldCase{"CrLfOnLineTwo", "VALMORINE-SELF\t1\nSELF\t7\t6\t10\t" + digest + "\r\n", true, true,
                  "SHA-256 invalide"},
        FieldCase{"NoFinalLineFeed", line2("7", "6", "10").substr(0, line2("7", "6", "10").size() - 1), true, true,
                  "Descriptor executable non canonique"},
        FieldCase{"TrailingTab", "VALMORINE-SELF\t1\nSELF\t7\t6\t10\t" + digest + "\t\n", true, true,
                  "Descriptor executable invalide"},
        FieldCase{"ExtraLine", line2("7", "6", "10") + "\n", true, true, "Descriptor executable non canonique"},
        FieldCase{"MissingLine", "VALMORINE-SELF\t1\n", true, true, "Descriptor executable invalide"},
        FieldCase{"LeadingZero", line2("07", "6", "10"), true, true, "Nombre executable invalide"},
        FieldCase{"LargestVersion", line2("4294967295", "6", "10"), true, true, test::no_error},
        FieldCase{"VersionTooLarge", line2("4294967296", "6", "10"), true, true, "Version/taille executable excessive"},
        // The rules apply in their order: a non-digit anywhere outranks the digits before it
        // that already overflow.
        FieldCase{"NonDigitAfterOverflow", line2("99999999999x", "6", "10"), true, true, "Nombre executable invalide"},
        FieldCase{"SizeNonDigitAfterOverflow", line2("7", "6", "999999999999999999999x"), true, true,
                  "Nombre executable invalide"},
        FieldCase{"LargestSize", line2("7", "6", "17179869184"), true, true, test::no_error},
        FieldCase{"SizeTooLarge", line2("7", "6", "17179869185"), true, true, "Version/taille executable excessive"},
        FieldCase{"UpperCaseDigest", line2("7", "6", "10", std::string(64, 'A')), true, true, "SHA-256 invalide"},
        FieldCase{"SameRefusedByStaging", line2("6", "6", "10"), false, false,
                  "Version executable incompatible ou ancienne"},
        FieldCase{"SameAcceptedByHandshake", line2("6", "6", "10"), true, false, test::no_error},
        FieldCase{"MinimumAboveRunning", line2("7", "7", "10"), true, true,
                  "Version executable incompatible ou ancienne"},
        FieldCase{"ZeroSize", line2("7", "6", "0"), true, true, "Version executable incompatible ou ancienne"},
        FieldCase{"OlderForProbeOnly", line2("5", "1", "10"), true, true, test::no_error}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The valid text is one version above the running one and needs only the running one, so it is
// accepted without permission for same or older versions.
TEST(SelfDescriptor, SignatureIsCheckedBeforeAnyField) {
    const std::string text = self_descriptor_text(patcher_version + 1, patcher_version, 10, digest);
    const std::string signature = test::sign_with_test_key(text);
    const SelfDescriptor parsed = parse_self_descriptor(text, signature, test::test_public_key(), VersionPolicy{});
    EXPECT_EQ(parsed.file.path, "ValmorinePatcher.exe");
    EXPECT_EQ(parsed.file.size, 10u);
    EXPECT_EQ(parsed.descriptor_text, text);
    // The first byte flipped, never replaced by a fixed value that it may already hold.
    std::string flipped = signature;
    flipped[0] = static_cast<char>(flipped[0] ^ 0x01);
    // One signature is a byte too long, the other has the right length but one changed bit.
    for (const std::string& bad : {signature + "x", flipped}) {
        EXPECT_EQ(test::error_message([&] {
                      parse_self_descriptor(text, bad, test::test_public_key(),
                                            {.allow_same = true, .allow_older = true});
                  }),
                  "Signature de mise a jour executable invalide");
    }
    // This text would also fail the field rules, so getting the signature message shows that the
    // signature was checked first.
    const std::string broken = "garbage";
    EXPECT_EQ(test::error_message([&] {
                  parse_self_descriptor(broken, signature, test::test_public_key(),
                                        {.allow_same = true, .allow_older = true});
              }),
              "Signature de mise a jour executable invalide");
}

}  // namespace
}  // namespace valmorine
