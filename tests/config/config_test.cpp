/*
 * Checks how a Config is read from text, validated and written back. Loading takes the settings
 * file if there is one, otherwise the exported file, otherwise the defaults, and applies the text
 * line by line over the defaults. Reading is lenient: unknown lines are skipped and some odd
 * values load, to be refused later by the two validation functions. Saving validates first, then
 * replaces the settings file. Each test that touches the disk works in its own temporary folder.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/error.h"
#include "support/test_support.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

// The key built into the test program, which default_config also carries; validation accepts no
// other.
const std::string compiled_key = VALMORINE_TEST_PUBLIC_KEY;

// Compares field by field for the round-trip tests. A field added to Config must be added here as
// well, or those tests will not notice that it is lost on saving.
bool same(const Config& a, const Config& b) {
    return a.url == b.url && a.public_key == b.public_key && a.website == b.website && a.auth_host == b.auth_host &&
           a.auth_port == b.auth_port && a.server_authorization == b.server_authorization &&
           a.development == b.development && a.channel == b.channel && a.preload_share == b.preload_share;
}

TEST(LoadConfig, NoFileGivesTheDefaults) {
    test::TempDir dir;
    const Config config = load_config(dir.path());
    EXPECT_EQ(config.url, "http://127.0.0.1:8787/");
    EXPECT_EQ(config.public_key, compiled_key);
    EXPECT_EQ(config.website, "");
    EXPECT_EQ(config.auth_port, 11000u);
    EXPECT_TRUE(config.server_authorization);
    EXPECT_TRUE(config.development);
    EXPECT_FALSE(config.auth_host.empty());
    // The default address is plain HTTP on the loopback, which passes only because development is
    // on by default.
    EXPECT_NO_THROW(validate_config(config));
}

TEST(LoadConfig, SettingsFileWinsWholeOverTheExportedFile) {
    test::TempDir dir;
    test::write_bytes(dir / L"valmorine.ini", "url=https://patch.example.org/\nwebsite=https://example.org/\n");
    EXPECT_EQ(load_config(dir.path()).url, "https://patch.example.org/");

    // An empty settings.ini: the defaults, valmorine.ini not read even for missing keys.
    test::write_bytes(dir / L".valmorine" / L"settings.ini", "");
    // The exported file still holds its own url and website at this point, so equality with the
    // defaults shows that the two files are never merged.
    const Config config = load_config(dir.path());
    EXPECT_TRUE(same(config, default_config()));
}

TEST(ApplyConfigText, FollowsTheLineRules) {
    Config config = default_config();
    // Names must match exactly from the first byte of the line, and the value is everything after
    // the first '='. A carriage return before the line feed is dropped, but spaces are kept.
    apply_config_text(config,
                      "\xEF\xBB\xBFurl=https://bom.example/\r\n"  // BOM: first key unknown
                      "[connection]\r\n"
                      "website=https://a.example/x?=y\r\n"  // value keeps further '='
                      " auth_host=10.0.0.1\n"               // leading space: unknown
                      "AUTH_PORT=1\n"                       // upper case: unknown
                      "auth_host=10.0.0.9 \n"               // value keeps its space
                      "development=true\n"
                      "server_authorization=1\n"
                      "public_key=" +
                          std::string(128, 'a') +
                          "\n"
                          "unknown=1\n"
                          "\n"
                          "auth_port=12000\n"
                          "auth_port=13000abc");  // last wins, no final LF
    EXPECT_EQ(config.url, "http://127.0.0.1:8787/");
    EXPECT_EQ(config.website, "https://a.example/x?=y");
    EXPECT_EQ(config.auth_host, "10.0.0.9 ");
    // The second auth_port line replaces the 12000 of the first, and the conversion stops at the
    // first character that is not a digit, so "13000abc" gives 13000.
    EXPECT_EQ(config.auth_port, 13000u);
    EXPECT_FALSE(config.development);
    EXPECT_TRUE(config.server_authorization);
    // A public_key line has no effect even with 128 valid hexadecimal characters: the trusted key
    // cannot be changed from a file.
    EXPECT_EQ(config.public_key, compiled_key);
}

TEST(ApplyConfigText, FlagsAreTrueOnlyForOne) {
    for (const auto& [value, expected] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"0", false}, {"true", false}, {"yes", false}, {"", false}, {"1 ", false}}) {
        Config config = default_config();
        // Starts from the opposite value, so the check passes only if the line really sets the
        // flag, also when the expected result is false.
        config.development = !expected;
        apply_config_text(config, "development=" + value + "\n");
        EXPECT_EQ(config.development, expected) << value;
    }
}

// An unknown word selects the live channel instead of being skipped, which is why "beta" after
// "test" undoes the earlier line.
TEST(ApplyConfigText, OnlyTheExactWordTestSelectsTheTestChannel) {
    for (const auto& [text, expected] : std::vector<std::pair<std::string, Channel>>{
             {"channel=test\n", Channel::test},
             {"channel=test\r\n", Channel::test},
             {"channel=Test\n", Channel::live},
             {"channel=test \n", Channel::live},
             {"channel=live\n", Channel::live},
             {"channel=\n", Channel::live},
             {"channel=test\nchannel=beta\n", Channel::live},  // the last line wins
             {"url=http://127.0.0.1:8787/\n", Channel::live}}) {
        Config config = default_config();
        apply_config_text(config, text);
        EXPECT_EQ(config.channel, expected) << text;
    }
}

// The range is 0 to 100, both included. 101, -1, an empty value and a word raise no error and
// leave the default of 50, unlike a bad auth_port, which throws.
TEST(ApplyConfigText, PreloadShareIsAPercentageAndAMistypedOneKeepsTheDefault) {
    for (const auto& [value, expected] : std::vector<std::pair<std::string, unsigned>>{
             {"25", 25}, {"0", 0}, {"100", 100}, {"101", 50}, {"050", 50}, {"-1", 50}, {"", 50}, {"half", 50}}) {
        Config config = default_config();
        apply_config_text(config, "preload_share=" + value + "\n");
        EXPECT_EQ(config.preload_share, expected) << value;
    }
}

TEST(SaveConfig, KeepsTheTestChannelAndWritesNoChannelLineForTheLiveOne) {
    test::TempDir dir;
    Config config = default_config();
    config.channel = Channel::test;
    config.preload_share = 20;
    save_config(config, dir.path());
    const std::string text = test::read_bytes(dir / L".valmorine" / L"settings.ini");
    // The two optional lines come last and are 13 and 17 bytes long with their line feeds, hence
    // the 30.
    EXPECT_EQ(text.substr(text.size() - 30), "channel=test\npreload_share=20\n");
    EXPECT_TRUE(same(load_config(dir.path()), config));

    config.channel = Channel::live;
    config.preload_share = default_preload_share;
    save_config(config, dir.path());
    // The same file is saved again, so this also shows that the earlier channel line does not
    // survive the second save.
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"settings.ini").find("channel"), std::string::npos);
    EXPECT_EQ(load_config(dir.path()).channel, Channel::live);
}

TEST(ApplyConfigText, PortConversionMessages) {
    Config config = default_config();
    // An empty port is an error here, since the conversion finds no digit. 4294967296 is one more
    // than the 32-bit unsigned long of Windows can hold.
    EXPECT_EQ(test::error_message([&] { apply_config_text(config, "auth_port=\n"); }), "invalid stoul argument");
    EXPECT_EQ(test::error_message([&] { apply_config_text(config, "auth_port=4294967296\n"); }),
              "stoul argument out of range");
    apply_config_text(config, "auth_port=70000\n");  // loads; refused when playing
    EXPECT_EQ(config.auth_port, 70000u);
}

TEST(LoadConfig, FileSizeLimitIsEightKibibytes) {
    test::TempDir dir;
    const std::string line = "website=https://example.org/\n";
    // Pads with one long line of '#', which has no '=' and so sets nothing, up to exactly 8192
    // bytes with the final line feed.
    const std::string text = line + std::string(8192 - line.size() - 1, '#') + "\n";
    ASSERT_EQ(text.size(), 8192u);
    test::write_bytes(dir / L"valmorine.ini", text);
    EXPECT_EQ(load_config(dir.path()).website, "https://example.org/");

    // One byte more, 8193 in all, and loading fails instead of reading a part or falling back to
    // the defaults. A missing file raises no such error.
    test::write_bytes(dir / L"valmorine.ini", text + "#");
    EXPECT_EQ(test::error_message([&] { load_config(dir.path()); }), "Fichier absent ou trop grand");
}

// Each case spoils one thing in a default configuration that is otherwise valid, so the message
// tells which rule refused it. When rules are reordered, a case that breaks two of them could
// change its message.
TEST(ValidateConfig, RefusesInItsOrder) {
    struct Case {
        std::function<void(Config&)> change;
        std::string message;
    };
    std::string upper_key = compiled_key;
    for (char& c : upper_key) c = static_cast<char>(toupper(c));
    std::string other_key = compiled_key;
    // Changing only the first digit keeps the key well formed, so it gets past the format check
    // and is refused by the comparison with the compiled key.
    other_key[0] = other_key[0] == '0' ? '1' : '0';
    // Development mode allows plain HTTP for the default loopback url but not for the website
    // given here. An empty website is accepted, as the defaults show.
    const std::vector<Case> cases = {
        {[](Config& c) { c.url.clear(); },
         "Serveur non configure : exporter valmorine.ini depuis le Builder ou ouvrir Parametres"},
        {[](Config& c) { c.public_key.clear(); },
         "Serveur non configure : exporter valmorine.ini depuis le Builder ou ouvrir Parametres"},
        {[](Config& c) { c.development = false; }, "Seule une origine HTTPS approuvee est autorisee"},
        {[](Config& c) { c.url = "https://x/?a"; }, "URL approuvee absente ou invalide"},
        {[&](Config& c) { c.public_key = upper_key; }, "Cle publique P-256 requise : 128 caracteres hexadecimaux"},
        {[](Config& c) { c.public_key.pop_back(); }, "Cle publique P-256 requise : 128 caracteres hexadecimaux"},
        {[&](Config& c) { c.public_key = other_key; }, "La cle de confiance compilee ne peut pas etre remplacee"},
        {[](Config& c) { c.website = "http://example.org/"; }, "Seule une origine HTTPS approuvee est autorisee"},
        {[](Config& c) { c.website = "https://example.org/"; }, test::no_error},
    };
    for (const Case& c : cases) {
        Config config = default_config();
        c.change(config);
        EXPECT_EQ(test::error_message([&] { validate_config(config); }), c.message);
    }
}

// Host and port are examined only when tickets are on; with tickets off, development mode lets
// even an empty host and port 0 through, and public mode refuses whatever they are. The host takes
// 1 to 255 characters without spaces, tabs, slashes, backslashes or '=', and the port runs from 1
// to 65535.
TEST(ValidateAuthConfig, HostAndPortRules) {
    struct Case {
        bool development;
        bool tickets;
        std::string host;
        std::uint32_t port;
        std::string message;
    };
    const std::string bad = "Adresse et port du serveur auth invalides";
    const std::vector<Case> cases = {
        {true, false, "", 0, test::no_error},
        {false, false, "10.0.0.2", 11000,
         "Validation serveur requise pour jouer en mode public ; configurer le service auth dans le Builder"},
        {false, true, "10.0.0.2", 11000, test::no_error},
        {true, true, "", 11000, bad},
        {true, true, std::string(255, 'h'), 11000, test::no_error},
        {true, true, std::string(256, 'h'), 11000, bad},
        {true, true, "auth host", 11000, bad},
        {true, true, "auth/host", 11000, bad},
        {true, true, "a=b", 11000, bad},
        {true, true, "a\\b", 11000, bad},
        {true, true, "a\tb", 11000, bad},
        {true, true, "10.0.0.2", 0, bad},
        {true, true, "10.0.0.2", 65536, bad},
        {true, true, "10.0.0.2", 1, test::no_error},
        {true, true, "10.0.0.2", 65535, test::no_error},
    };
    for (const Case& c : cases) {
        Config config = default_config();
        config.development = c.development;
        config.server_authorization = c.tickets;
        config.auth_host = c.host;
        config.auth_port = c.port;
        EXPECT_EQ(test::error_message([&] { validate_auth_config(config); }), c.message) << c.host << ":" << c.port;
    }
}

TEST(SaveConfig, WritesTheExactTextAndLoadsBackTheSameRecord) {
    test::TempDir dir;
    Config config = default_config();
    config.url = "https://patch.example.org/valmorine/";
    config.website = "https://example.org/";
    config.auth_host = "10.1.2.3";
    config.auth_port = 12000;
    // Tickets off together with development off is refused by validate_auth_config, yet it is
    // saved here: saving does not apply that rule, which is left to the checks made elsewhere.
    config.server_authorization = false;
    config.development = false;
    save_config(config, dir.path());

    // The order of the lines is fixed and flags are written as 0 or 1, the form the reader
    // expects. The channel and the preload share have their default values, so neither gets a
    // line.
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"settings.ini"),
              "[connection]\nurl=https://patch.example.org/valmorine/\npublic_key=" + compiled_key +
                  "\ndevelopment=0\nwebsite=https://example.org/\nauth_host=10.1.2.3\n"
                  "auth_port=12000\nserver_authorization=0\n");
    // The temporary file used for the replacement must be gone once the save has succeeded.
    EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"settings.next"));
    EXPECT_TRUE(same(load_config(dir.path()), config));
}

TEST(SaveConfig, RefusalsLeaveThePreviousFile) {
    test::TempDir dir;
    test::write_bytes(dir / L".valmorine" / L"settings.ini", "url=https://old.example/\n");
    Config config = default_config();
    // Written as it is, this host would add a second url line after the real one, and since the
    // last line wins, the next load would take that address. A line feed in a value is therefore
    // refused.
    config.auth_host = "10.0.0.1\nurl=https://evil.example/";
    EXPECT_EQ(test::error_message([&] { save_config(config, dir.path()); }), "Parametre invalide");
    config = default_config();
    config.development = false;  // the default loopback URL is then refused
    EXPECT_EQ(test::error_message([&] { save_config(config, dir.path()); }),
              "Seule une origine HTTPS approuvee est autorisee");
    // Both refusals come before the settings file is touched, so the earlier content is intact
    // byte for byte.
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"settings.ini"), "url=https://old.example/\n");
}

}  // namespace
}  // namespace valmorine
