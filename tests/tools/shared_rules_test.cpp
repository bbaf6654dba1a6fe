// The publishing tool and the patcher judge the same inputs: what the tool accepts the patcher
// takes, and what the tool refuses it refuses with the patcher's own message. The patcher side
// here is the real one (its configuration loader, its transport's URL policy, its launcher
// content, its manifest and descriptor checks).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>

#include "config/config.h"
#include "config_export.h"
#include "content_publication.h"
#include "core/ascii.h"
#include "core/version.h"
#include "formats/launcher_content.h"
#include "formats/manifest.h"
#include "formats/self_descriptor.h"
#include "key_file.h"
#include "publication_files.h"
#include "release_publication.h"
#include "self_publication.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "transport/win_transport.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

// What the tool tells the operator on the side; these tests look at what it publishes.
std::ostream discarded_notes(nullptr);

// Both sides of each comparison are reduced to text, and this word stands for "did not throw". It
// is compared as std::string content, so an exception whose message was exactly this word would
// read as success.
constexpr const char* accepted = "accepted";

// Runs the action and returns either the accepted marker or the exception's message, which lets
// two unrelated implementations be compared with a plain string equality. Only types derived from
// std::exception are turned into a verdict; anything else propagates and fails the test.
std::string verdict_of(const std::function<void()>& action) {
    try {
        action();
        return accepted;
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

// The key is read from the source tree rather than from the build output, so the tests need that
// tree present at run time.
builder::KeyPair test_key() {
    return builder::parse_private_key_pem(
        test::read_bytes(builder::path_from_utf8(test::source_folder() + "/tests/keys/test-private.pem")));
}

// --- Configuration -------------------------------------------------------------------------

struct ConfigCase {
    const char* name;
    // Applied to a record filled with production values, so a case states only what it changes
    // from that base.
    std::function<void(Config&)> change;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.name; }

class SharedConfigRules : public testing::TestWithParam<ConfigCase> {};

// One record goes through the patcher's validators and through the tool's exporter, then the two
// verdicts are compared. When the tool accepts, its text is also written to disk and loaded back,
// so the check covers the content of the file as well as the decision.
TEST_P(SharedConfigRules, ToolAndPatcherGiveOneVerdict) {
    Config config;
    config.url = "https://updates.example.com/pub/";
    config.public_key = test::test_public_key();
    config.website = "https://www.example.com/";
    config.auth_host = "10.0.0.2";
    config.auth_port = 11000;
    config.server_authorization = true;
    config.development = false;
    GetParam().change(config);

    // The patcher's validations, as at start-up and before a game.
    const std::string patcher = verdict_of([&] {
        // The first validator to throw decides the verdict. For a record wrong in both respects
        // the message comes from validate_config, and the tool has to report that same one.
        validate_config(config);
        validate_auth_config(config);
    });

    // Positional initialisation: the order must follow the declaration of ExportedConfig. The
    // channel enum is reduced to a flag that is true only for Channel::test.
    builder::ExportedConfig exported{config.url,       config.public_key,           config.website,    config.auth_host,
                                     config.auth_port, config.server_authorization, config.development,
                                     config.channel == Channel::test};
    std::string written;
    // The text is assigned only if the exporter returns; after a refusal it stays empty.
    const std::string tool = verdict_of([&] { written = builder::config_file_text(exported); });
    // A refused address comes back with the option at fault around the patcher's own message.
    EXPECT_TRUE(tool == patcher || tool.find(" refuse : " + patcher + " ; ") != std::string::npos)
        << tool << " / " << patcher;
    // The check above does not stop the test, so this block also runs when the tool accepted
    // something the patcher refused.
    if (tool == accepted) {
        // The file names no key (the patcher ignores one there); read back by the patcher's
        // loader, it gives the same record, the compiled key included.
        std::string without_key = config_text(config);
        // Cuts the whole key line with its newline. With the line starting at 10 and its newline
        // at 85, the count is 85 + 1 - 10 = 76 characters. If config_text stopped writing
        // "public_key=", find would give npos and erase would throw.
        const std::size_t key_line = without_key.find("public_key=");
        without_key.erase(key_line, without_key.find('\n', key_line) + 1 - key_line);
        EXPECT_EQ(written, without_key);
        test::TempDir installation;
        test::write_bytes(installation / L"valmorine.ini", written);
        // Comparing the two serialised forms covers each field that config_text writes, with no
        // member-by-member list to keep up to date here.
        EXPECT_EQ(config_text(load_config(installation.path())), config_text(config));
    }
}

// The final lambda makes the case name part of the test name, so names must be unique and limited
// to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Configurations, SharedConfigRules,
    testing::Values(ConfigCase{"Valid", [](Config&) {}},
                    ConfigCase{"TestChannel", [](Config& c) { c.channel = Channel::test; }},
                    ConfigCase{"DevelopmentLoopback",
                               [](Config& c) {
                                   c.url = "http://127.0.0.1:8787/";
                                   c.development = true;
                               }},
                    ConfigCase{"PlainHttpInProduction", [](Config& c) { c.url = "http://updates.example.com/"; }},
                    ConfigCase{"PercentEncoded", [](Config& c) { c.url = "https://updates.example/a%20b/"; }},
                    ConfigCase{"DollarInHost", [](Config& c) { c.url = "https://up$dates.example/"; }},
                    ConfigCase{"Query", [](Config& c) { c.url = "https://updates.example.com/?a=1"; }},
                    ConfigCase{"OtherScheme", [](Config& c) { c.url = "ftp://updates.example.com/"; }},
                    ConfigCase{"PortTooLarge", [](Config& c) { c.url = "https://updates.example.com:70000/"; }},
                    ConfigCase{"PortNotNumeric", [](Config& c) { c.url = "https://updates.example.com:x/"; }},
                    ConfigCase{"UpperCaseScheme", [](Config& c) { c.url = "HTTPS://updates.example.com/"; }},
                    ConfigCase{"NoUrl", [](Config& c) { c.url.clear(); }},
                    ConfigCase{"ShortKey", [](Config& c) { c.public_key.pop_back(); }},
                    ConfigCase{"UpperCaseKey", [](Config& c) { c.public_key[0] = 'A'; }},
                    ConfigCase{"WebsiteOverHttp", [](Config& c) { c.website = "http://www.example.com/"; }},
                    ConfigCase{"WebsiteWithFragment", [](Config& c) { c.website = "https://www.example.com/#news"; }},
                    ConfigCase{"NoTicketsInProduction", [](Config& c) { c.server_authorization = false; }},
                    ConfigCase{"NoTicketsInDevelopment",
                               [](Config& c) {
                                   c.server_authorization = false;
                                   c.development = true;
                                   c.auth_host.clear();
                               }},
                    ConfigCase{"AuthHostWithSpace", [](Config& c) { c.auth_host = "10.0.0.2 x"; }},
                    ConfigCase{"AuthPortZero", [](Config& c) { c.auth_port = 0; }},
                    ConfigCase{"AuthPortTooLarge", [](Config& c) { c.auth_port = 65536; }},
                    ConfigCase{"PortWithTwoColons", [](Config& c) { c.url = "https://updates.example.com:1:2/"; }},
                    ConfigCase{"EmptyPort", [](Config& c) { c.url = "https://updates.example.com:/"; }},
                    ConfigCase{"NothingAfterTheScheme", [](Config& c) { c.url = "https://"; }}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// --- Launcher content ----------------------------------------------------------------------

class SharedLauncherRules : public testing::TestWithParam<const char*> {};

// A line can fail in two ways on the patcher's side: it throws, or it is passed over and changes
// nothing. The tool must report a problem in both cases, and none when the line takes effect.
TEST_P(SharedLauncherRules, ToolRefusesExactlyWhatThePatcherDoesNotApply) {
    const std::string text = std::string("VALMORINE-CONTENT\t1\n") + GetParam() + "\n";
    // Starting values that no case supplies, so an applied line always shows as a difference.
    const LauncherTexts initial{"news0", "events0", "status0", "https://site0/"};
    LauncherTexts texts = initial;
    const std::string patcher = verdict_of([&] {
        // The temporary transport is built only for its constructor, which throws on a URL it
        // refuses; the exception passes through apply_launcher_content and becomes the verdict.
        apply_launcher_content(text, texts, [](std::string_view url) { WinTransport(url, OriginMode::https_only); });
    });
    // Having no exception is not enough: "NEWS\tOuverture" counts as applied because news moves
    // from "news0" to "Ouverture", while an ignored line leaves all four texts equal to the
    // initial ones.
    const bool applied =
        patcher == accepted && (texts.news != initial.news || texts.events != initial.events ||
                                texts.status_text != initial.status_text || texts.website != initial.website);

    const std::vector<std::string> problems = builder::launcher_content_problems(text);
    EXPECT_EQ(problems.empty(), applied) << (problems.empty() ? patcher : problems[0]);
    if (patcher != accepted) {
        // Stops here when the list is empty, since the next line reads its first element. A line
        // ignored without an exception has no patcher message to compare, so only the presence of
        // a problem is checked for it.
        ASSERT_FALSE(problems.empty());
        EXPECT_EQ(problems[0], "launcher.txt ligne 2 : " + patcher);
    }
}

// The byte C3 opens a two-byte UTF-8 sequence, and the newline that follows cannot complete it, so
// those two cases carry malformed text.
INSTANTIATE_TEST_SUITE_P(Contents, SharedLauncherRules,
                         testing::Values("NEWS\tOuverture", "NEWS\t", "NEWS", "TITLE\tx", "STATUS\ta\tb",
                                         "EVENTS\t\xC3", "TITLE\t\xC3", "COMMUNITY\thttps://forum.example.org/",
                                         "COMMUNITY\thttp://forum.example.org/",
                                         "COMMUNITY\thttps://forum.example.org/a%20b",
                                         "COMMUNITY\thttps://forum.example.org:99999/",
                                         "COMMUNITY\tftp://forum.example.org/",
                                         "COMMUNITY\thttps://user@forum.example.org/", "COMMUNITY\tforum.example.org"));

// --- Manifest paths and self descriptors ---------------------------------------------------

class SharedPathRules : public testing::TestWithParam<const char*> {};

// The same two files are described twice: by hand in a manifest for the patcher's parser, and as a
// real folder for the tool to publish.
TEST_P(SharedPathRules, ToolRefusesAClientFileWithThePatchersMessage) {
    test::TempDir dir;
    fs::create_directories(dir / L"client");
    test::write_bytes(dir / L"client/metin2client.exe", "client");
    test::write_bytes(dir / L"client" / widen_ascii(GetParam()), "x");
    // The patcher reading a manifest that names the file.
    Release release;
    release.sequence = 1;
    release.release_id = "r1";
    release.label = "Label";
    release.min_patcher_version = 1;
    // Sizes and hashes match the bytes written above ("client" is 6 bytes, "x" is 1), which leaves
    // the second file's name as the thing under test.
    release.files = {{"metin2client.exe", sha256_hex("client"), 6}, {GetParam(), sha256_hex("x"), 1}};
    const std::string patcher = verdict_of([&] { parse_manifest(manifest_text(release)); });
    // Guards the comparison below: if both sides accepted, the two verdicts would be equal and the
    // test would pass without any refusal.
    ASSERT_NE(patcher, accepted);

    std::ostringstream notes;
    const std::string tool = verdict_of([&] {
        builder::publish_release({dir / L"client", dir / L"pub", 1, "r1", "Label", 1, {}}, test_key(), notes);
    });
    // rfind from position 0 is a prefix test: the tool must begin with the patcher's message and
    // may add details after it.
    EXPECT_EQ(tool.rfind(patcher, 0), 0u) << tool;
    EXPECT_FALSE(fs::exists(dir / L"pub/manifest.rpm"));
}

// A new case must be plain ASCII, refused by parse_manifest, and a name Windows can create
// directly in the client folder, because the test writes the file first.
INSTANTIATE_TEST_SUITE_P(Paths, SharedPathRules,
                         testing::Values("extra.exe", "valmorine.ini", "manifest.rpm", "Self.Sig", "a+b.txt",
                                         "ws2_32.dll"));

struct DescriptorCase {
    const char* name;
    std::uint32_t version;
    std::uint32_t min_version;
};

void PrintTo(const DescriptorCase& c, std::ostream* out) { *out << c.name; }

class SharedDescriptorRules : public testing::TestWithParam<DescriptorCase> {};

// The descriptor text is built from the size and hash of the copied executable, so only the
// version numbers vary between cases.
TEST_P(SharedDescriptorRules, ToolRefusesWhatEveryPatcherRefuses) {
    const DescriptorCase& c = GetParam();
    test::TempDir dir;
    // The tool publishes only a patcher that carries its version and trusts the signing key:
    // this build's own executable does.
    const fs::path executable = dir / L"ValmorinePatcher.exe";
    fs::copy_file(test::program_folder() / L"ValmorinePatcher.exe", executable);
    const std::string text =
        self_descriptor_text(c.version, c.min_version, fs::file_size(executable), sha256_file_hex(executable));
    // Both cases use the running patcher's own version, so the same-version and older-version
    // allowances are on to keep the refusal about the minimum version.
    const std::string patcher = verdict_of(
        [&] { parse_self_descriptor_fields(text, patcher_version, {.allow_same = true, .allow_older = true}); });
    ASSERT_NE(patcher, accepted);
    const std::string tool = verdict_of([&] {
        builder::publish_self({executable, dir / L"pub", c.version, c.min_version}, test_key(), discarded_notes);
    });
    // Full equality here, unlike the prefix test for paths: the tool may add nothing to the
    // message.
    EXPECT_EQ(tool, patcher);
    EXPECT_FALSE(fs::exists(dir / L"pub/self.rpm"));
}

// The two cases sit on either side of the usable range: a minimum of 0, and one just above the
// running version, for example 8 when patcher_version is 7.
INSTANTIATE_TEST_SUITE_P(Descriptors, SharedDescriptorRules,
                         testing::Values(DescriptorCase{"MinimumZero", patcher_version, 0},
                                         DescriptorCase{"MinimumAboveTheRunningPatcher", patcher_version,
                                                        patcher_version + 1}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace valmorine
