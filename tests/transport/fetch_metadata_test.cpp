/*
 * Runs fetch_metadata against a scripted local server and checks both ends of the exchange: the
 * body or error the caller gets, and the requests the server recorded. Each script maps a path to
 * a list of answers; these are used in order, and a lone answer can serve more than one request.
 * The server has to be up before the transport is built, because the transport takes its URL from
 * it. The parameterized suites feed one test body from a table of names, sizes, statuses or broken
 * answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "doubles/scripted_server.h"
#include "transport/win_transport.h"
#include "transport_expectations.h"

namespace valmorine {
namespace {

using test::error_message;
using test::is_platform_failure;
using test::RecordedRequest;
using test::ScriptedServer;

// Compares whole lines, so a header with other spacing or letter case is not counted. Expecting
// exactly 1 catches both a missing header and one sent twice.
std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(FetchMetadata, SendsOneBareGetWithTheMetadataHeaders) {
    ScriptedServer server(R"({"/manifest.rpm": [{"body": "release"}]})");
    WinTransport transport(server.url("/"), OriginMode::development);

    EXPECT_EQ(transport.fetch_metadata("manifest.rpm", 8388608), "release");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/manifest.rpm");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(count(request.lines, "Cache-Control: no-cache"), 1u);
    EXPECT_EQ(count(request.lines, "Accept-Encoding: identity"), 1u);
    EXPECT_EQ(count(request.lines, "User-Agent: ValmorinePatcher/1"), 1u);
    // The port belongs in Host because the server does not listen on the default one. Comparing
    // the whole vector also rules out a second Host header.
    EXPECT_EQ(request.values("Host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
    // Our block goes out as written.
    const auto cache = std::find(request.lines.begin(), request.lines.end(), "Cache-Control: no-cache");
    ASSERT_NE(cache + 1, request.lines.end());
    EXPECT_EQ(*(cache + 1), "Accept-Encoding: identity");
    // Names headers a client might add by itself or carry over. The name is streamed into the
    // failure text because the loop would otherwise not show which one appeared.
    for (const char* absent :
         {"Cookie", "Authorization", "Range", "Accept", "Referer", "Content-Length", "Transfer-Encoding"}) {
        EXPECT_TRUE(request.values(absent).empty()) << absent;
    }
}

// Both fetches go through the same transport and the cookie's Path=/ covers the second request, so
// a client that kept cookies would send it back there. The differing bodies show that the second
// answer really came from the server.
TEST(FetchMetadata, NeverSendsACookieTheServerSet) {
    ScriptedServer server(R"({"/self.rpm": [
        {"body": "one", "headers": [["Set-Cookie", "session=abc; Path=/"]]},
        {"body": "two"}]})");
    WinTransport transport(server.url("/"), OriginMode::development);

    EXPECT_EQ(transport.fetch_metadata("self.rpm", 1024), "one");
    EXPECT_EQ(transport.fetch_metadata("self.rpm", 1024), "two");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const RecordedRequest& request : requests) EXPECT_TRUE(request.values("Cookie").empty());
}

// The parameter is the resource name exactly as handed to fetch_metadata. It is a std::string and
// not a C string so that a name can hold a NUL byte.
class ForbiddenResource : public ::testing::TestWithParam<std::string> {};

TEST_P(ForbiddenResource, IsRefusedBeforeAnyRequest) {
    ScriptedServer server(R"({"/self.sig": [{"body": "sig"}]})");
    WinTransport transport(server.url("/"), OriginMode::development);

    EXPECT_EQ(error_message([&] { transport.fetch_metadata(GetParam(), 8388608); }), "Ressource metadata interdite");

    // The server was there all along: the next request is the first it sees.
    EXPECT_EQ(transport.fetch_metadata("self.sig", 64), "sig");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/self.sig");
}

// These are near misses of accepted names: other letter case, a leading or trailing character, a
// path step, an object path, an empty name. The explicit length 9 keeps the NUL after the 8
// characters of "self.rpm"; without it the string would stop at the NUL and become the accepted
// name.
INSTANTIATE_TEST_SUITE_P(FetchMetadata, ForbiddenResource,
                         ::testing::Values("Manifest.rpm", "MANIFEST.SIG", "/manifest.rpm", "manifest.rpm ",
                                           "manifest.rpm/", "./self.rpm", "../launcher.txt",
                                           "objects/" + std::string(64, 'a'), "index.html", "",
                                           std::string("self.rpm\0", 9), "Next.rpm", "next.rpm.next", "next"));

// One body size tried against one limit. The limit is inclusive: accepted is true in the table
// exactly where size is no greater than limit.
struct BodyCase {
    const char* name;
    std::size_t size;
    std::uint32_t limit;
    int chunk_size;  // 0: the body in one write
    int chunk_delay_ms;
    bool accepted;
};

// GoogleTest finds this overload through the namespace of BodyCase and prints the case name on
// failure; without it the report would show the raw bytes of the struct.
void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

class BodyLimit : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyLimit, ReturnsTheWholeBodyOrRefusesItPastTheLimit) {
    const BodyCase& c = GetParam();
    ScriptedServer server(R"({"/manifest.sig": [{"body_file": "body.bin", "chunk_size": )" +
                          std::to_string(c.chunk_size) + R"(, "chunk_delay_ms": )" + std::to_string(c.chunk_delay_ms) +
                          "}]}");
    const std::string body = test::patterned_bytes(c.size);
    // The script names body.bin before the file exists, so it has to be written before the fetch
    // makes the server answer with it.
    test::write_bytes(server.folder() / L"body.bin", body);
    WinTransport transport(server.url("/"), OriginMode::development);

    if (c.accepted) {
        EXPECT_EQ(transport.fetch_metadata("manifest.sig", c.limit), body);
    } else {
        // Going past the limit raises an error instead of returning a shortened body, so a caller
        // cannot mistake a cut file for a whole one.
        EXPECT_EQ(error_message([&] { transport.fetch_metadata("manifest.sig", c.limit); }), "Metadata trop grande");
    }
}

// The chunked cases show that the limit applies to the running total and not to a single piece.
// 20000 bytes in pieces of 97 make 206 full pieces, or 19982 bytes, plus a last one of 18. With a
// limit of 19999 everything fits until that last piece, which brings the total to 20000 and must
// cause the refusal.
INSTANTIATE_TEST_SUITE_P(FetchMetadata, BodyLimit,
                         ::testing::Values(BodyCase{"signature_of_exactly_the_limit", 64, 64, 0, 0, true},
                                           BodyCase{"one_byte_past_the_limit", 65, 64, 0, 0, false},
                                           BodyCase{"empty_body", 0, 64, 0, 0, true},
                                           BodyCase{"several_read_blocks", 3 * 65536 + 17, 8388608, 0, 0, true},
                                           BodyCase{"many_small_pieces", 20000, 20000, 97, 1, true},
                                           BodyCase{"small_pieces_adding_up_past_the_limit", 20000, 19999, 97, 1,
                                                    false},
                                           BodyCase{"large_body_past_a_small_limit", 3 * 65536, 1024, 0, 0, false}));

// The resource has no leading slash, since the test adds it for the server's path. The response is
// one JSON answer object, pasted into the script as it stands.
struct StatusCase {
    const char* name;
    const char* resource;
    const char* response;
    std::int32_t status;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class RefusedStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RefusedStatus, RaisesHttpErrorAndFollowsNothing) {
    const StatusCase& c = GetParam();
    // The /moved route exists so that a followed redirect would succeed and be noticed: the fetch
    // would return "elsewhere" and the server would record a second request.
    ScriptedServer server(std::string(R"({"/)") + c.resource + R"(": [)" + c.response +
                          R"(], "/moved": [{"body": "elsewhere"}]})");
    WinTransport transport(server.url("/"), OriginMode::development);

    // Caught by type because the status code is checked as well as the text. A fetch that returns
    // normally reaches ADD_FAILURE, and any other exception escapes and fails the test.
    try {
        transport.fetch_metadata(c.resource, 4096);
        ADD_FAILURE() << "no HttpError";
    } catch (const HttpError& failure) {
        EXPECT_EQ(failure.status(), c.status);
        EXPECT_EQ(std::string(failure.what()), "Serveur de mises a jour : HTTP " + std::to_string(c.status));
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, std::string("/") + c.resource);
}

// 206 is refused although it is a success code: the fetch sends no Range header, so a partial body
// cannot stand for the whole resource. A 304 carries no body, and no cached copy is returned in
// its place.
INSTANTIATE_TEST_SUITE_P(
    FetchMetadata, RefusedStatus,
    ::testing::Values(StatusCase{"not_found", "self.rpm", R"({"status": 404, "body": "none"})", 404},
                      StatusCase{"moved_permanently", "manifest.rpm", R"({"status": 301, "redirect": "/moved"})", 301},
                      StatusCase{"found", "manifest.sig", R"({"status": 302, "redirect": "/moved"})", 302},
                      StatusCase{"temporary_redirect", "self.sig", R"({"status": 307, "redirect": "/moved"})", 307},
                      StatusCase{"not_modified", "launcher.txt", R"({"status": 304, "content_length": false})", 304},
                      StatusCase{"server_error", "manifest.rpm", R"({"status": 503, "body": "busy"})", 503},
                      StatusCase{"partial_content", "manifest.rpm", R"({"status": 206, "body": "part"})", 206}));

// The server compresses its answer although the request asks for identity. The caller must get the
// bytes as they came over the wire; 400 equal letters shrink well under gzip, so a body shorter
// than the text confirms it was not unpacked.
TEST(FetchMetadata, ReturnsACompressedBodyUndecoded) {
    const std::string text(400, 'v');
    ScriptedServer server(R"({"/launcher.txt": [{"encoding": "gzip", "body": ")" + text + R"("}]})");
    WinTransport transport(server.url("/"), OriginMode::development);

    const std::string body = transport.fetch_metadata("launcher.txt", 4096);
    ASSERT_GE(body.size(), 3u);
    EXPECT_EQ(body.substr(0, 3), std::string("\x1f\x8b\x08", 3));  // the gzip member header
    EXPECT_NE(body, text);
    EXPECT_LT(body.size(), text.size());
}

TEST(FetchMetadata, PrefixesRequestPathsWithTheBasePath) {
    ScriptedServer server(R"({"/pub/self.rpm": [{"body": "descriptor"}]})");
    // With or without its final slash, the base must join the name with exactly one slash, giving
    // neither /pubself.rpm nor /pub//self.rpm.
    for (const char* base : {"/pub", "/pub/"}) {
        WinTransport transport(server.url(base), OriginMode::development);
        EXPECT_EQ(transport.fetch_metadata("self.rpm", 1024), "descriptor");
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const RecordedRequest& request : requests) EXPECT_EQ(request.path, "/pub/self.rpm");
}

// The response is the JSON answer that makes the server break off or misstate its length.
struct BrokenCase {
    const char* name;
    const char* response;
};

void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class BrokenConnection : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenConnection, FailsWithTheTlsPrefix) {
    ScriptedServer server(std::string(R"({"/manifest.rpm": [)") + GetParam().response + "]}");
    test::write_bytes(server.folder() / L"big.bin", test::patterned_bytes(200000));
    WinTransport transport(server.url("/"), OriginMode::development);
    // The limit is far above the 200000 bytes of big.bin, so a failure here cannot come from the
    // size check. The TLS prefix is expected even though this server is started without TLS.
    const std::string failure = error_message([&] { transport.fetch_metadata("manifest.rpm", 8388608); });
    EXPECT_TRUE(is_platform_failure(failure, test::tls_prefix)) << failure;
}

// The cases break the exchange before the answer, early in the body and further into it. In the
// last one 10 bytes arrive where 200 were announced; the fetch must fail rather than return those
// 10 as a complete body.
INSTANTIATE_TEST_SUITE_P(
    FetchMetadata, BrokenConnection,
    ::testing::Values(
        BrokenCase{"closed_without_answer", R"({"drop": "before_answer"})"},
        BrokenCase{"reset_in_the_first_block",
                   R"({"drop": "mid_body", "drop_after": 10, "body": "0123456789abcdefghijklmnopqrstuvwxyz"})"},
        BrokenCase{"reset_after_a_full_block", R"({"drop": "mid_body", "drop_after": 70000, "body_file": "big.bin"})"},
        // What a reset looks like when the platform takes it for the end (Wine
        // now and then does): an orderly close before the announced length.
        BrokenCase{"closed_before_its_length", R"({"body": "0123456789", "content_length": 200})"}));

TEST(FetchMetadata, NobodyListeningFailsWithTheTlsPrefix) {
    // Declared outside the block because it has to outlive the server. Once the block ends the
    // server is destroyed, and the URL points to a port where it no longer listens.
    std::string url;
    {
        ScriptedServer gone("{}");
        url = gone.url("/");
    }
    WinTransport transport(url, OriginMode::development);
    EXPECT_TRUE(
        is_platform_failure(error_message([&] { transport.fetch_metadata("self.rpm", 1024); }), test::tls_prefix));
}

// Only the body's wait is bounded on every platform, so the server stalls after its headers.
TEST(FetchMetadata, LauncherTextGivesUpAfterItsShortTimeout) {
    // One delay of 6 seconds serves both halves of the test: it must be longer than the wait
    // allowed for launcher.txt and shorter than the one for manifest.sig. Changing it, or either
    // time-out, can break one half.
    ScriptedServer server(R"({"/launcher.txt": [{"body": "news", "body_delay_ms": 6000}],
                             "/manifest.sig": [{"body": "signature", "body_delay_ms": 6000}]})");
    WinTransport transport(server.url("/"), OriginMode::development);

    EXPECT_TRUE(
        is_platform_failure(error_message([&] { transport.fetch_metadata("launcher.txt", 4096); }), test::tls_prefix));
    // The same stall stays within the other resources' receive time-out.
    EXPECT_EQ(transport.fetch_metadata("manifest.sig", 64), "signature");
}

}  // namespace
}  // namespace valmorine
