#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/text.h"
#include "formats/url_policy.h"
#include "transport/win_transport.h"
#include "transport_expectations.h"

namespace valmorine {
namespace {

using test::error_message;
using test::is_platform_failure;

struct Admitted {
    const char* url;
    bool development;
    const wchar_t* host;
    std::uint16_t port;
    const wchar_t* base_path;
    bool secure;
};

void PrintTo(const Admitted& c, std::ostream* out) { *out << c.url << (c.development ? " dev" : ""); }

class AdmittedOrigin : public ::testing::TestWithParam<Admitted> {};

TEST_P(AdmittedOrigin, IsTakenApartIntoHostPortAndBasePath) {
    const Admitted& c = GetParam();
    const WinTransport transport(c.url, origin_mode(c.development));
    EXPECT_EQ(transport.host(), c.host);
    EXPECT_EQ(transport.port(), c.port);
    EXPECT_EQ(transport.base_path(), c.base_path);
    EXPECT_EQ(transport.secure(), c.secure);
}

INSTANTIATE_TEST_SUITE_P(
    UrlPolicy, AdmittedOrigin,
    ::testing::Values(Admitted{"https://updates.example.com:8443/", false, L"updates.example.com", 8443, L"/", true},
                      Admitted{"https://updates.example.com", false, L"updates.example.com", 443, L"/", true},
                      Admitted{"https://updates.example.com/", true, L"updates.example.com", 443, L"/", true},
                      Admitted{"https://updates.example.com/a", false, L"updates.example.com", 443, L"/a/", true},
                      Admitted{"https://updates.example.com/a/", false, L"updates.example.com", 443, L"/a/", true},
                      Admitted{"https://updates.example.com/a/b_c-d.e~f", false, L"updates.example.com", 443,
                               L"/a/b_c-d.e~f/", true},
                      Admitted{"http://127.0.0.1:8787/", true, L"127.0.0.1", 8787, L"/", false},
                      Admitted{"http://localhost/", true, L"localhost", 80, L"/", false},
                      Admitted{"http://localhost:8080/pub", true, L"localhost", 8080, L"/pub/", false},
                      Admitted{"https://localhost/", false, L"localhost", 443, L"/", true},
                      Admitted{"https://localhost:9443/", true, L"localhost", 9443, L"/", true},
                      Admitted{"https://127.0.0.1/", false, L"127.0.0.1", 443, L"/", true}));

struct Refused {
    const char* url;
    bool development;
    const char* message;
};

void PrintTo(const Refused& c, std::ostream* out) {
    *out << (*c.url == '\0' ? "(empty)" : c.url) << (c.development ? " dev" : "");
}

class RefusedOrigin : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedOrigin, ThrowsItsMessage) {
    const Refused& c = GetParam();
    EXPECT_EQ(error_message([&] { WinTransport(c.url, origin_mode(c.development)); }), c.message);
}

constexpr const char* invalid = "URL approuvee absente ou invalide";
constexpr const char* not_approved = "Seule une origine HTTPS approuvee est autorisee";

INSTANTIATE_TEST_SUITE_P(
    UrlPolicy, RefusedOrigin,
    ::testing::Values(
        // Plain HTTP: loopback names, exactly spelled, in development mode only.
        Refused{"http://127.0.0.1:8787/", false, not_approved}, Refused{"http://localhost/", false, not_approved},
        Refused{"http://192.168.1.20:8787/", true, not_approved},
        Refused{"http://updates.example.com/", true, not_approved}, Refused{"http://LOCALHOST/", true, not_approved},
        Refused{"http://Localhost/", true, not_approved}, Refused{"http://127.0.0.2/", true, not_approved},
        // Bytes outside the approved alphabet, refused before any parsing.
        Refused{"", false, invalid}, Refused{"https://updates.example.com/?a=1", false, invalid},
        Refused{"https://updates.example.com/#top", false, invalid},
        Refused{"https://user:pass@updates.example.com/", false, invalid},
        Refused{"https://updates.example.com/%41", false, invalid},
        Refused{"https://updates.example.com/a b", false, invalid},
        Refused{"https://updates.example.com/a+b", false, invalid},
        Refused{"https://updates.example.com/\xc3\xa9", false, invalid}, Refused{"https://[::1]/", false, invalid},
        Refused{"http://[::1]:8787/", true, invalid}, Refused{" https://updates.example.com/", false, invalid}));

TEST(UrlPolicy, SchemeOtherThanHttpFailsAtThePlatformParser) {
    for (const bool development : {false, true}) {
        EXPECT_TRUE(is_platform_failure(error_message([&] { WinTransport("ftp://x/", origin_mode(development)); }),
                                        test::tls_prefix));
    }
}

// The publishing tool judges URLs with the portable splitter; the patcher with the platform's.
// Both must give the same verdict and the same message on every URL, or the tool could write a
// configuration that the patcher refuses.
std::string outcome_of(const std::function<ApprovedOrigin()>& admit) {
    try {
        const ApprovedOrigin origin = admit();
        return std::string(origin.secure ? "https " : "http ") + origin.host + " " + std::to_string(origin.port) + " " +
               origin.base_path;
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

class PortablePolicy : public ::testing::TestWithParam<const char*> {};

TEST_P(PortablePolicy, AgreesWithThePlatformSplitter) {
    for (const OriginMode mode : {OriginMode::https_only, OriginMode::development}) {
        const std::string url = GetParam();
        const std::string platform = outcome_of([&] {
            const WinTransport transport(url, mode);
            return ApprovedOrigin{utf16_to_utf8(transport.host()), transport.port(),
                                  utf16_to_utf8(transport.base_path()), transport.secure()};
        });
        EXPECT_EQ(outcome_of([&] { return approved_origin(url, mode); }), platform)
            << url << (mode == OriginMode::development ? " (development)" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    UrlPolicy, PortablePolicy,
    ::testing::Values("https://updates.example.com/", "https://updates.example.com", "https://updates.example.com/a/b",
                      "https://updates.example.com:8443/pub/", "https://updates.example.com:443",
                      "https://u.example:0/", "https://u.example:65535/", "https://u.example:65536/",
                      "https://u.example:99999999/", "https://u.example:/", "https://u.example:x/",
                      "https://u.example:1:2/", "https://:443/", "https:///path", "https://", "https:/u.example/",
                      "https:u.example", "u.example/pub", "HTTPS://u.example/", "Https://u.example/",
                      "http://127.0.0.1:8787/", "HTTP://localhost/", "http://localhost", "http://LOCALHOST/",
                      "http://127.0.0.1.example/", "ftp://u.example/", "file:///c:/x", "https://u.example//double//",
                      "https://u.example/~user/a.b-c_d", "https://a..b/", "https://-/", "https://u.example/a%20b/",
                      "https://up$dates.example/", "https://u.example/?q", "", "https", "https:", "://u.example/",
                      "https://u_e.example/"));

}  // namespace
}  // namespace valmorine
