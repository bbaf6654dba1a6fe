// Servers that hold a request open: a trickle, silence after the request. Every request must
// end, as a time-out, in bounded time. (A header block without end is bounded by the header
// size limit, which Wine accepts and ignores: see the README's Wine notes.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

// What the patcher's own requests meet; each must end with the transport's time-out text.
struct HoldingServer {
    std::string name;
    std::string response;
    bool exact_timeout_code;  // the trickle is cut by the patcher itself: always 12002
};

class HeldMetadata : public testing::TestWithParam<HoldingServer> {};

TEST_P(HeldMetadata, EndsAsATimeOut) {
    ScriptedServer server(R"({"/manifest.rpm": [)" + GetParam().response + "]}");
    WinTransport transport(server.url("/"), OriginMode::development);
    const std::string failure = error_message([&] { transport.fetch_metadata("manifest.rpm", 8388608); });
    if (GetParam().exact_timeout_code) {
        EXPECT_EQ(failure, "Erreur HTTPS/TLS: 12002");
    } else {
        EXPECT_TRUE(is_platform_failure(failure, test::tls_prefix));
    }
}

INSTANTIATE_TEST_SUITE_P(FetchMetadata, HeldMetadata,
                         testing::Values(HoldingServer{"trickle",
                                                       R"({"body": ")" + std::string(4000, 'm') +
                                                           R"(", "chunk_size": 1, "chunk_delay_ms": 200})",
                                                       true},
                                         HoldingServer{"silent", R"({"body": "never sent", "delay_ms": 600000})",
                                                       false}),
                         [](const testing::TestParamInfo<HoldingServer>& case_info) { return case_info.param.name; });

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
