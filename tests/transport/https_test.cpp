/*
 * Repeats the transport's main paths over TLS: metadata from a server with a trusted certificate,
 * refusal of an untrusted one, an HTTP error status, and an object download resumed from a partial
 * file. As the server records what reaches it, the tests can tell a failed handshake, which leaves
 * no request, from an answer that was received and refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "doubles/scripted_server.h"
#include "transport/win_transport.h"
#include "transport_expectations.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {

using test::error_message;
using test::ScriptedServer;
using test::ServerTls;

TEST(Https, FetchesFromATrustedServer) {
    ScriptedServer server(R"({"/pub/manifest.sig": [{"body": "signed bytes"}]})", ServerTls::trusted);
    // Development mode must work with an https origin too. The secure() assertion comes first so
    // that the fetch cannot pass over a plain connection.
    for (const bool development : {false, true}) {
        WinTransport transport(server.url("/pub"), origin_mode(development));
        ASSERT_TRUE(transport.secure());
        EXPECT_EQ(transport.fetch_metadata("manifest.sig", 64), "signed bytes");
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/pub/manifest.sig");
    EXPECT_EQ(requests[0].values("User-Agent"), std::vector<std::string>{"ValmorinePatcher/1"});
}

TEST(Https, RefusesACertificateNoStoreTrusts) {
    ScriptedServer server(R"({"/manifest.rpm": [{"body": "release"}]})", ServerTls::untrusted);
    WinTransport transport(server.url("/"), OriginMode::https_only);

    EXPECT_TRUE(test::is_platform_failure(error_message([&] { transport.fetch_metadata("manifest.rpm", 8388608); }),
                                          test::tls_prefix));
    // The request itself never left the client.
    EXPECT_TRUE(server.requests().empty());
}

// Once the handshake succeeds, a 404 has to surface as HttpError with its code, not as the
// connection failure that a bad certificate gives.
TEST(Https, AnswersWithAStatusAreStillHttpErrors) {
    ScriptedServer server(R"({"/self.rpm": [{"status": 404}]})", ServerTls::trusted);
    WinTransport transport(server.url("/"), OriginMode::https_only);
    try {
        transport.fetch_metadata("self.rpm", 1024);
        ADD_FAILURE() << "no HttpError";
    } catch (const HttpError& failure) {
        EXPECT_EQ(failure.status(), 404);
    }
}

TEST(Https, DownloadsAndResumesAnObject) {
    const std::string body = test::patterned_bytes(200000);
    const FileEntry entry{"data/a.bin", sha256_hex(body), body.size()};
    // The object is requested by the hash of its content under objects/, not by the entry's path
    // data/a.bin.
    ScriptedServer server("{\"/pub/objects/" + entry.sha256 + R"(": [{"body_file": "object.bin", "ranges": true}]})",
                          ServerTls::trusted);
    test::write_bytes(server.folder() / L"object.bin", body);
    test::TempDir staging;
    const auto temporary = staging / L"a.bin.part";
    // The partial file must hold the true first 70000 bytes, as the download keeps them and adds
    // the rest. Byte offsets start at 0, so the first missing byte is number 70000 and the request
    // asks for "bytes=70000-".
    test::write_bytes(temporary, body.substr(0, 70000));
    WinTransport transport(server.url("/pub/"), OriginMode::https_only);

    // Keeps the value of the last progress record. It counts what this call fetched, 200000 -
    // 70000 = 130000, without the bytes already on disk.
    std::uint64_t transferred = 0;
    transport.download_object(
        entry, temporary, [] { return false; }, [&](const Progress& record) { transferred = record.transferred; });

    EXPECT_EQ(test::read_bytes(temporary), body);
    EXPECT_EQ(transferred, body.size() - 70000);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].values("Range"), std::vector<std::string>{"bytes=70000-"});
}

}  // namespace
}  // namespace valmorine
