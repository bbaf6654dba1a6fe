#include <gtest/gtest.h>

#include <string>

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
    const WinTransport transport(c.url, c.development);
    EXPECT_EQ(transport.host(), c.host);
    EXPECT_EQ(transport.port(), c.port);
    EXPECT_EQ(transport.base_path(), c.base_path);
    EXPECT_EQ(transport.secure(), c.secure);
}

INSTANTIATE_TEST_SUITE_P(UrlPolicy, AdmittedOrigin, ::testing::Values(
    Admitted{"https://updates.example.com:8443/", false, L"updates.example.com", 8443, L"/", true},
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
    EXPECT_EQ(error_message([&] { WinTransport(c.url, c.development); }), c.message);
}

constexpr const char* invalid = "URL approuvee absente ou invalide";
constexpr const char* not_approved = "Seule une origine HTTPS approuvee est autorisee";

INSTANTIATE_TEST_SUITE_P(UrlPolicy, RefusedOrigin, ::testing::Values(
    // Plain HTTP: loopback names, exactly spelled, in development mode only.
    Refused{"http://127.0.0.1:8787/", false, not_approved},
    Refused{"http://localhost/", false, not_approved},
    Refused{"http://192.168.1.20:8787/", true, not_approved},
    Refused{"http://updates.example.com/", true, not_approved},
    Refused{"http://LOCALHOST/", true, not_approved},
    Refused{"http://Localhost/", true, not_approved},
    Refused{"http://127.0.0.2/", true, not_approved},
    // Bytes outside the approved alphabet, refused before any parsing.
    Refused{"", false, invalid},
    Refused{"https://updates.example.com/?a=1", false, invalid},
    Refused{"https://updates.example.com/#top", false, invalid},
    Refused{"https://user:pass@updates.example.com/", false, invalid},
    Refused{"https://updates.example.com/%41", false, invalid},
    Refused{"https://updates.example.com/a b", false, invalid},
    Refused{"https://updates.example.com/a+b", false, invalid},
    Refused{"https://updates.example.com/\xc3\xa9", false, invalid},
    Refused{"https://[::1]/", false, invalid},
    Refused{"http://[::1]:8787/", true, invalid},
    Refused{" https://updates.example.com/", false, invalid}));

TEST(UrlPolicy, SchemeOtherThanHttpFailsAtThePlatformParser) {
    for (const bool development : {false, true}) {
        EXPECT_TRUE(is_platform_failure(error_message([&] { WinTransport("ftp://x/", development); }),
                                        test::tls_prefix));
    }
}

}  // namespace
}  // namespace valmorine
