// Servers that hold a request open: a trickle of the body or of the header block, silence
// after the request, a header block without end. Every request must end, as a time-out or as
// a header block too large, in bounded time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "doubles/scripted_server.h"
#include "transport/low_speed.h"
#include "transport/win_transport.h"
#include "transport_expectations.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {

using namespace std::chrono_literals;
using test::error_message;
using test::is_platform_failure;
using test::ScriptedServer;

// The rule on its own, on a made-up clock: (seconds since the start, body bytes so far).
TEST(LowSpeedWatch, NeedsTheMinimumInEveryWindow) {
    struct Reading {
        int second;
        std::uint64_t received;
        bool too_slow;
    };
    struct Case {
        const char* name;
        std::vector<Reading> readings;
    };
    const std::vector<Case> cases = {
        {"fast body", {{1, 65536, false}, {2, 131072, false}, {40, 196608, false}}},
        {"one byte a second", {{1, 1, false}, {29, 29, false}, {30, 30, true}}},
        {"exactly the minimum in time", {{29, 1024, false}, {58, 2048, false}, {87, 3072, false}}},
        {"one byte short of it", {{29, 1023, false}, {30, 1023, true}}},
        {"stall after a good start", {{1, 4096, false}, {30, 4100, false}, {31, 4100, true}}},
        {"a window starts where the last one reached the minimum",
         {{20, 1024, false}, {49, 1500, false}, {50, 1500, true}}},
    };
    const LowSpeedWatch::Clock::time_point start{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LowSpeedWatch watch({1024, 30s}, start);
        for (const Reading& r : c.readings) {
            EXPECT_EQ(watch.too_slow(r.received, start + std::chrono::seconds(r.second)), r.too_slow)
                << "at " << r.second << " s";
        }
    }
}

const std::string timed_out = "Erreur HTTPS/TLS: 12002";
const std::string headers_too_large = "Erreur HTTPS/TLS: 12182";

// What the patcher's own requests meet, and the texts each may end with (none listed: any
// failure of the transport).
struct HoldingServer {
    std::string name;
    std::string response;
    std::vector<std::string> endings;
};

void PrintTo(const HoldingServer& c, std::ostream* out) { *out << c.name; }

class HeldMetadata : public testing::TestWithParam<HoldingServer> {};

TEST_P(HeldMetadata, EndsAsAFailureOfTheTransport) {
    ScriptedServer server(R"({"/manifest.rpm": [)" + GetParam().response + "]}");
    WinTransport transport(server.url("/"), OriginMode::development);
    const std::string failure = error_message([&] { transport.fetch_metadata("manifest.rpm", 8388608); });
    const std::vector<std::string>& endings = GetParam().endings;
    if (endings.empty()) {
        EXPECT_TRUE(is_platform_failure(failure, test::tls_prefix)) << failure;
    } else {
        EXPECT_NE(std::find(endings.begin(), endings.end(), failure), endings.end()) << failure;
    }
}

INSTANTIATE_TEST_SUITE_P(
    FetchMetadata, HeldMetadata,
    testing::Values(
        // The body is cut by the patcher's low-speed rule.
        HoldingServer{"trickle",
                      R"({"body": ")" + std::string(4000, 'm') + R"(", "chunk_size": 1, "chunk_delay_ms": 200})",
                      {timed_out}},
        HoldingServer{"silent", R"({"body": "never sent", "delay_ms": 600000})", {}},
        // The header block has the receive time-out, whole, whatever the platform does.
        HoldingServer{"header_trickle", R"({"header_trickle_ms": 100})", {timed_out}},
        // The platform's own size bound ends it where it holds (Windows); the deadline elsewhere.
        HoldingServer{"endless_headers", R"({"endless_headers": true})", {timed_out, headers_too_large}},
        // As fast as the patcher takes it: where the platform keeps every line (Wine), the
        // process's growth ends it long before the deadline.
        HoldingServer{"endless_same_header", R"({"endless_same": true})", {timed_out, headers_too_large}}),
    [](const testing::TestParamInfo<HoldingServer>& case_info) { return case_info.param.name; });

// A header block that does end, beyond the bound: refused even where the platform keeps it.
TEST(LargeHeaderBlock, IsRefused) {
    std::string headers = "[";
    for (int i = 0; i < 700; ++i) {
        headers += (i ? ", " : "") + std::string(R"(["X-Filler-)") + std::to_string(i) + R"(", ")" +
                   std::string(100, 'f') + R"("])";
    }
    headers += "]";
    ScriptedServer server(R"({"/manifest.rpm": [{"body": "small", "headers": )" + headers + "}]}");
    WinTransport transport(server.url("/"), OriginMode::development);
    EXPECT_EQ(error_message([&] { transport.fetch_metadata("manifest.rpm", 8388608); }), headers_too_large);
}

// A trickling object is cut as a time-out, then retried, and the next attempt resumes after
// the bytes that did arrive.
TEST(SlowObject, TrickleIsCutRetriedAndResumed) {
    test::TempDir staging;
    const std::string body = test::patterned_bytes(4000);
    const FileEntry entry{"data/slow.bin", sha256_hex(body), body.size()};
    ScriptedServer server("{\"/objects/" + entry.sha256 + R"(": [
        {"body_file": "object.bin", "chunk_size": 1, "chunk_delay_ms": 200},
        {"body_file": "object.bin", "ranges": true}]})");
    test::write_bytes(server.folder() / L"object.bin", body);
    WinTransport transport(server.url("/"), OriginMode::development);

    std::vector<Progress> records;
    const auto temporary = staging / L"slow.bin";
    transport.download_object(
        entry, temporary, [] { return false; }, [&](const Progress& record) { records.push_back(record); });

    EXPECT_EQ(test::read_bytes(temporary), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[1].values("Range").size(), 1u);
    EXPECT_NE(requests[1].values("Range")[0], "bytes=0-");
    std::size_t retries = 0;
    for (const Progress& record : records) retries += record.text == "Nouvelle tentative : data/slow.bin";
    EXPECT_EQ(retries, 1u);
}

}  // namespace
}  // namespace valmorine
