// Block maps and byte ranges against the scripted update server: real requests.
#include "transport/range_fetch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/ascii.h"
#include "doubles/scripted_server.h"
#include "formats/block_map.h"
#include "transport/win_transport.h"
#include "transport_expectations.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {

using test::error_message;
using test::ScriptedServer;

// The object the range tests cut from. It must stay defined above the entry: both are built at
// start-up in the order they stand here, and the entry takes its hash and size from these bytes.
const std::string object = test::patterned_bytes(5000);
const FileEntry entry{"pack/big.pak", sha256_hex(object), object.size()};

// The server script is keyed by path, so both routes come from the hash of the entry; a client
// that built its path otherwise would miss the scripted answers.
std::string map_route() { return "/blocks/" + entry.sha256; }
std::string object_route() { return "/objects/" + entry.sha256; }

// The answers in the list are served in order, one for each fetch: a map, then 404, then 503. Only
// the 404 means that there is no map; the 503 is an error, so a server in trouble is not taken for
// one without maps.
TEST(BlockMapFetch, ReturnsTheMapOrNothingWhenThereIsNone) {
    ScriptedServer server("{\"" + map_route() +
                          "\": [{\"body\": \"map bytes\"}, {\"status\": 404}, {\"status\": 503}]}");
    WinTransport transport(server.url("/"), OriginMode::development);
    std::uint64_t received = 0;
    EXPECT_EQ(transport.fetch_block_map(entry, received), std::optional<std::string>("map bytes"));
    EXPECT_EQ(transport.fetch_block_map(entry, received), std::nullopt);
    EXPECT_EQ(error_message([&] { transport.fetch_block_map(entry, received); }), "Serveur de mises a jour : HTTP 503");
    // The same counter goes through all three calls and is added to, not reset: the 9 bytes of
    // "map bytes" are still there after the two answers without a body.
    EXPECT_EQ(received, 9u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, map_route());
    EXPECT_TRUE(requests[0].values("Range").empty());
}

TEST(BlockMapFetch, AMapLongerThanAnyIsRefused) {
    ScriptedServer server("{\"" + map_route() + "\": [{\"body_file\": \"map\"}]}");
    // One byte past the limit, the smallest map that has to be refused.
    test::write_bytes(server.folder() / L"map", std::string(block_map_max_bytes + 1, 'm'));
    WinTransport transport(server.url("/"), OriginMode::development);
    std::uint64_t received = 0;
    EXPECT_EQ(error_message([&] { transport.fetch_block_map(entry, received); }), "Carte de blocs invalide");
    // The block that went past the limit arrived all the same.
    EXPECT_GT(received, block_map_max_bytes);
}

// A map whose body breaks off: what arrived of it counts, as it crossed the network.
TEST(BlockMapFetch, AMapBrokenOffCountsWhatArrived) {
    ScriptedServer server("{\"" + map_route() + "\": [{\"body_file\": \"map\", \"content_length\": 6000}]}");
    test::write_bytes(server.folder() / L"map", std::string(3000, 'm'));
    WinTransport transport(server.url("/"), OriginMode::development);
    std::uint64_t received = 0;
    EXPECT_EQ(error_message([&] { transport.fetch_block_map(entry, received); }), "Erreur HTTPS/TLS: 12030");
    EXPECT_EQ(received, 3000u);
}

// An answer that keeps the zero bounds below must be refused with nothing counted as received,
// even though the server has a body to send.
struct RangeAnswer {
    const char* name;
    std::string response;  // the scripted answer to "Range: bytes=1000-1999"
    std::string failure;
    // The body bytes counted as received, failure or not: at least, at most.
    std::uint64_t least_received = 0;
    std::uint64_t most_received = 0;
};

void PrintTo(const RangeAnswer& c, std::ostream* out) { *out << c.name; }

class RangeFetch : public testing::TestWithParam<RangeAnswer> {};

TEST_P(RangeFetch, TakesOnlyTheExactRange) {
    const RangeAnswer& answer = GetParam();
    ScriptedServer server("{\"" + object_route() + "\": [" + answer.response + "]}");
    // The files the scripted answers name: the 1000 bytes asked for, the whole object of 5000, and
    // the range with its last byte missing.
    test::write_bytes(server.folder() / L"range", object.substr(1000, 1000));
    test::write_bytes(server.folder() / L"whole", object);
    test::write_bytes(server.folder() / L"short", object.substr(1000, 999));
    WinTransport transport(server.url("/"), OriginMode::development);
    std::string taken;
    std::uint64_t received = 0;
    const std::string failure = error_message([&] {
        // The pair is offset and length, while the header names first and last byte: 1000 bytes
        // from 1000 end at 1000 + 1000 - 1 = 1999.
        transport.fetch_range(
            entry, {1000, 1000}, [&](std::string_view bytes) { taken += bytes; }, [] { return false; }, received);
    });
    EXPECT_EQ(failure, answer.failure);
    // What the callback was given before a failure is not checked; the bytes are compared only
    // when the fetch succeeds.
    if (answer.failure == test::no_error) {
        EXPECT_EQ(taken, object.substr(1000, 1000));
    }
    EXPECT_GE(received, answer.least_received);
    EXPECT_LE(received, answer.most_received);
    const auto requests = server.requests();
    // A refused or broken range is not asked for again within the call: one request, whatever the
    // answer.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].values("Range"), std::vector<std::string>{"bytes=1000-1999"});
    // Offsets count the bytes of the object itself, so a compressed body could not be placed by
    // them.
    EXPECT_EQ(requests[0].values("Accept-Encoding"), std::vector<std::string>{"identity"});
}

// A piece of JSON without its braces, to be spliced in after the other fields of an answer. The
// range is inclusive and 5000 is the object's full size.
const std::string exact_range = R"("headers": [["Content-Range", "bytes 1000-1999/5000"]])";

// Two cases send the same 999 bytes. With a length of 1000 announced, the transport reports a
// broken connection; without one, the body seems to end normally and only the count against the
// requested length shows the missing byte.
INSTANTIATE_TEST_SUITE_P(
    Answers, RangeFetch,
    testing::Values(
        RangeAnswer{"exact", R"({"status": 206, "body_file": "range", )" + exact_range + "}", test::no_error, 1000,
                    1000},
        RangeAnswer{"whole_object", R"({"body_file": "whole"})", "Plage refusee par le serveur"},
        RangeAnswer{"other_range",
                    R"({"status": 206, "body_file": "range", "headers": [["Content-Range", "bytes 1000-1999/5001"]]})",
                    "Content-Range invalide pour une plage"},
        RangeAnswer{"open_range",
                    R"({"status": 206, "body_file": "range", "headers": [["Content-Range", "bytes 1000-4999/5000"]]})",
                    "Content-Range invalide pour une plage"},
        RangeAnswer{"no_content_range", R"({"status": 206, "body_file": "range"})",
                    "Content-Range invalide pour une plage"},
        RangeAnswer{"length_announced_wrong",
                    R"({"status": 206, "body_file": "range", "content_length": 999, )" + exact_range + "}",
                    "Taille HTTP incompatible"},
        RangeAnswer{"cut_short",
                    R"({"status": 206, "body_file": "short", "content_length": false, )" + exact_range + "}",
                    "Telechargement partiel", 999, 999},
        RangeAnswer{"broken_off",
                    R"({"status": 206, "body_file": "short", "content_length": 1000, )" + exact_range + "}",
                    "Erreur HTTPS/TLS: 12030", 999, 999},
        // The block that goes past the range is refused, but it arrived.
        RangeAnswer{"longer", R"({"status": 206, "body_file": "whole", "content_length": false, )" + exact_range + "}",
                    "Objet plus grand que le manifeste", 1001, 5000},
        RangeAnswer{"compressed",
                    R"({"status": 206, "body_file": "range", "encoding": "gzip", "content_length": false, )" +
                        exact_range + "}",
                    "Transformation HTTP interdite"},
        RangeAnswer{"not_found", R"({"status": 404})", "Plage refusee par le serveur"}),
    [](const testing::TestParamInfo<RangeAnswer>& case_info) { return std::string(case_info.param.name); });

TEST(RangeHeaders, ClosedRangeOfTheBlocks) {
    EXPECT_EQ(range_request_headers({0, 1}), L"Accept-Encoding: identity\r\nRange: bytes=0-0\r\n");
    // The last byte is 16384 + 32768 - 1 = 49151.
    EXPECT_EQ(range_request_headers({16384, 32768}), L"Accept-Encoding: identity\r\nRange: bytes=16384-49151\r\n");
    EXPECT_EQ(block_map_request_path(L"/pub/", entry.sha256), L"/pub/blocks/" + widen_ascii(entry.sha256));
}

TEST(RangeHeaders, ARangeOutsideTheObjectIsNeverAccepted) {
    // The header repeats exactly what was asked, 4990 + 20 - 1 = 5009, so only a check against the
    // object's 5000 bytes can refuse it.
    EXPECT_THROW(check_range_answer(206, "bytes 4990-5009/5000", "", "", {4990, 20}, 5000), Error);
    // An empty range has no last byte: offset + length - 1 gives -1, and a header spelling just
    // that must not pass as a match.
    EXPECT_THROW(check_range_answer(206, "bytes 0--1/5000", "", "", {0, 0}, 5000), Error);
    // The range may touch the end of the object: 4990 + 10 - 1 = 4999 is its last byte. An
    // explicit "identity" is accepted as well.
    EXPECT_NO_THROW(check_range_answer(206, "bytes 4990-4999/5000", "10", "identity", {4990, 10}, 5000));
}

}  // namespace
}  // namespace valmorine
