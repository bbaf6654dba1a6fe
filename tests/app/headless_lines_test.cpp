// The real executable behind a player's line (the slow-line double between it and nginx) and
// against a server that never ends its header block.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "doubles/scripted_server.h"
#include "doubles/slow_line.h"
#include "installation_checks.h"
#include "support/nginx_origin.h"
#include "support/patcher_runner.h"
#include "support/publisher.h"
#include "support/test_support.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

using namespace std::chrono_literals;
using test::NginxInstallation;
using Files = test::ClientFiles;

// The requests of objects (not of the manifest, its signature or a map) in nginx's log, once
// `count` of them are there: nginx logs a request the patcher broke off when the line passes
// the close on, which may be after the patcher has ended.
std::vector<std::string> object_requests(const test::NginxOrigin& origin, std::size_t count) {
    const auto bound = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        std::vector<std::string> objects;
        for (const std::string& line : origin.requests()) {
            if (line.find("/objects/") != std::string::npos) objects.push_back(line);
        }
        if (objects.size() >= count || std::chrono::steady_clock::now() > bound) return objects;
        std::this_thread::sleep_for(50ms);
    }
}

// Sends the installation's requests through `line` instead of straight to nginx.
void configure_through(const NginxInstallation& setup, const test::SlowLine& line) {
    test::write_bytes(setup.installation / L"valmorine.ini",
                      "url=" + line.through(setup.origin.url()) + "\ndevelopment=1\n");
}

// A congested or mobile line, 2 KB/s delivered steadily, keeps the low-speed rule (1 KiB in
// 30 s) by far: every request completes, none is cut and retried, however long one read of
// the body would take to fill.
TEST(HeadlessSlowLine, ASteadyTwoKilobytesASecondCompletesTheDownload) {
    NginxInstallation setup;
    const Files files = {{L"metin2client.exe", "client"}, {L"data/pack.bin", test::patterned_bytes(200000)}};
    test::write_client(setup.client, files);
    test::publish_release(setup.client, setup.origin.folder(), 1);
    const test::SlowLine line(test::url_port(setup.origin.url()), {0, 2048});
    configure_through(setup, line);

    const test::PatcherRun run = test::run_patcher(setup.patcher, L"--update-only", 400s);
    ASSERT_EQ(run.exit_code, 0u) << test::read_bytes(setup.installation / L".valmorine" / L"operation-error.txt");
    test::expect_installed(setup.installation, files);
    EXPECT_EQ(test::result_of(setup.installation), test::result_json(1, 6 + 200000));
    // One request per object, each answered whole: nothing was cut and resumed.
    const std::vector<std::string> objects = object_requests(setup.origin, 2);
    EXPECT_EQ(objects.size(), 2u);
    for (const std::string& request : objects) EXPECT_NE(request.find("range=\"-\""), std::string::npos) << request;
}

// 30 bytes a second is below the rule (900 bytes in 30 s): every attempt at the object is cut
// as a time-out, the next one resumes after what arrived, and the update fails after the
// third, with the bytes kept for the next run.
TEST(HeadlessSlowLine, ALineBelowTheLowSpeedRuleFailsAsATimeOut) {
    NginxInstallation setup;
    const Files files = {{L"metin2client.exe", test::patterned_bytes(20000)}};
    test::write_client(setup.client, files);
    test::publish_release(setup.client, setup.origin.folder(), 1);
    const test::SlowLine line(test::url_port(setup.origin.url()), {0, 30});
    configure_through(setup, line);

    const test::PatcherRun run = test::run_patcher(setup.patcher, L"--update-only", 400s);
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(test::read_bytes(setup.installation / L".valmorine" / L"operation-error.txt"), "Erreur HTTPS/TLS: 12002");
    EXPECT_FALSE(fs::exists(setup.installation / L"metin2client.exe"));
    const std::vector<std::string> objects = object_requests(setup.origin, 3);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_NE(objects[0].find("range=\"-\""), std::string::npos) << objects[0];
    for (std::size_t i = 1; i < objects.size(); ++i) {
        EXPECT_NE(objects[i].find("range=\"bytes="), std::string::npos) << objects[i];
    }
}

// The patcher's peak resident memory as Linux counts it for its Wine process (VmHWM, which Wine
// reports as the peak working set of another process), sampled until it ends.
struct MeasuredRun {
    std::uint32_t exit_code = 0;
    std::uint64_t peak_bytes = 0;
};

MeasuredRun run_measured(const fs::path& patcher) {
    test::ChildProcess process(patcher, L"--update-only", patcher.parent_path());
    MeasuredRun run;
    const auto bound = std::chrono::steady_clock::now() + 400s;
    while (WaitForSingleObject(process.handle(), 100) == WAIT_TIMEOUT) {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof(counters);
        if (K32GetProcessMemoryInfo(process.handle(), &counters, sizeof(counters))) {
            run.peak_bytes = std::max<std::uint64_t>(run.peak_bytes, counters.PeakWorkingSetSize);
        }
        if (std::chrono::steady_clock::now() > bound) {
            ADD_FAILURE() << "the patcher did not end";
            process.kill();
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process.handle(), &code);
    run.exit_code = code;
    return run;
}

struct Hostile {
    std::string name;
    std::string answer;  // the scripted server's answer to every request of the object
};

void PrintTo(const Hostile& c, std::ostream* out) { *out << c.name; }

class HostileHeaders : public testing::TestWithParam<Hostile> {};

// A server that never ends its header block, on the object of an otherwise honest release:
// every attempt fails, the update with it, and the patcher stays small all along, however fast
// the server sends.
TEST_P(HostileHeaders, KeepThePatcherUnderItsMemoryBound) {
    test::TempDir dir;
    const fs::path client = dir / L"client";
    const fs::path publication = dir / L"publication";
    const fs::path installation = dir / L"game";
    const std::string pack = test::patterned_bytes(300000);
    test::write_client(client, {{L"metin2client.exe", "client"}, {L"data/pack.bin", pack}});
    test::publish_release(client, publication, 1);

    const std::string served = test::unix_path(publication);
    const std::string script = R"({"/manifest.rpm": [{"body_file": ")" + served + R"(/manifest.rpm"}],
        "/manifest.sig": [{"body_file": ")" +
                               served + R"(/manifest.sig"}],
        "/objects/)" + sha256_hex("client") +
                               R"(": [{"body": "client"}],
        "/objects/)" + sha256_hex(pack) +
                               R"(": [)" + GetParam().answer + "]}";
    test::ScriptedServer server(script);
    test::write_bytes(installation / L"valmorine.ini", "url=" + server.url("/") + "\ndevelopment=1\n");
    const fs::path patcher = test::install_patcher(installation);

    const MeasuredRun run = run_measured(patcher);
    EXPECT_EQ(run.exit_code, 1u);
    const std::string failure = test::read_bytes(installation / L".valmorine" / L"operation-error.txt");
    EXPECT_TRUE(failure == "Erreur HTTPS/TLS: 12002" || failure == "Erreur HTTPS/TLS: 12182") << failure;
    EXPECT_GT(run.peak_bytes, 0u) << "no measure of the patcher's memory";
    EXPECT_LT(run.peak_bytes, std::uint64_t{256} << 20) << "peak " << (run.peak_bytes >> 20) << " MiB";
    EXPECT_FALSE(fs::exists(installation / L"data" / L"pack.bin"));
}

INSTANTIATE_TEST_SUITE_P(HeadlessHostileServer, HostileHeaders,
                         testing::Values(Hostile{"header_lines_without_end", R"({"endless_headers": true})"},
                                         Hostile{"one_header_over_and_over", R"({"endless_same": true})"},
                                         Hostile{"one_line_without_end", R"({"endless_line": true})"}),
                         [](const testing::TestParamInfo<Hostile>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace valmorine
