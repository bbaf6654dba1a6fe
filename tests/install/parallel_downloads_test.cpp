// The update transaction with several downloads in flight: the same release, the same
// progress record, and what a failure on one connection or a cancellation leaves for the
// next run. The fake server makes the downloads meet half-way, so each case happens while
// all of them are in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "core/error.h"
#include "transaction_fixture.h"
#include "trust/sha256.h"

namespace valmorine::test {
namespace {
namespace fs = std::filesystem;

using ParallelUpdate = TwoReleases;

// The three files of the plan: data/a.txt, data/new/c.txt, metin2client.exe.
const std::vector<std::string> plan_paths = {"data/a.txt", "data/new/c.txt", "metin2client.exe"};
constexpr std::uint64_t plan_total = 8 + 10 + 17;

std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// What every record of the aggregate must keep, whatever the order of the downloads.
void expect_one_aggregate(const std::vector<Progress>& reports) {
    ASSERT_FALSE(reports.empty());
    std::uint64_t done = 0, transferred = 0;
    for (const Progress& report : reports) {
        const bool named = std::any_of(plan_paths.begin(), plan_paths.end(), [&](const std::string& path) {
            return report.text == "Telechargement : " + path;
        });
        EXPECT_TRUE(named || report.text == "Telechargement verifie" || report.text == "Client verifie")
            << report.text;
        EXPECT_EQ(report.total, plan_total);
        EXPECT_LE(report.done, report.total);
        EXPECT_GE(report.done, done) << report.text;
        EXPECT_GE(report.transferred, transferred) << report.text;
        done = report.done;
        transferred = report.transferred;
    }
    EXPECT_EQ(reports.back().text, "Client verifie");
    EXPECT_EQ(reports.back().done, plan_total);
}

TEST_F(ParallelUpdate, InstallsTheSameReleaseWithOneProgressRecordOnTheCallersThread) {
    FakeTransport transport(new_files);
    transport.parallel = 3;
    transport.meet = 3;  // all three in flight at once
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<Progress> reports;
    std::atomic<bool> other_thread{false};
    install_new(transport, never, [&](const Progress& p) {
        if (std::this_thread::get_id() != caller) other_thread = true;
        reports.push_back(p);
    });
    expect_new_release();
    EXPECT_EQ(sorted(transport.requested), plan_paths);
    EXPECT_FALSE(other_thread.load());
    expect_one_aggregate(reports);
    EXPECT_EQ(reports.back().transferred, plan_total);
    // Three verified records, one per entry.
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const Progress& p) { return p.text == "Telechargement verifie"; }),
              3);
}

// Stops the downloads with a cut on one connection or a cancellation while all three are in
// flight; the installation is untouched, the staging folder keeps what arrived, and the next
// run fetches only the rest and ends with exactly the release.
struct StopCase {
    const char* name;
    bool cut;  // metin2client.exe's connection breaks, else the user cancels
    const char* message;
};

class StoppedInFlight : public TwoReleases, public testing::WithParamInterface<StopCase> {};

TEST_P(StoppedInFlight, LeavesTheStagingResumableAndTheNextRunCompletes) {
    FakeTransport transport(new_files);
    transport.parallel = 3;
    transport.meet = 3;
    transport.hold = true;
    std::atomic<bool> cancel{false};
    if (GetParam().cut) {
        transport.cut_after("metin2client.exe", 12);
    } else {
        transport.on_event = [&](const std::string& event) { cancel = cancel || event == "in-flight"; };
    }
    EXPECT_EQ(error_message([&] { install_new(transport, [&] { return cancel.load(); }); }), GetParam().message);
    expect_old_release();
    EXPECT_FALSE(fs::exists(state("transaction")));
    // Each of the three left its first half (the cut one its first 12 bytes).
    const fs::path stage = state("stage/" + sha256_hex(new_release().release.text));
    EXPECT_EQ(read_bytes(stage / "data/a.txt"), new_files.at("data/a.txt").substr(0, 4));
    EXPECT_EQ(read_bytes(stage / "data/new/c.txt"), new_files.at("data/new/c.txt").substr(0, 5));
    EXPECT_EQ(read_bytes(stage / "metin2client.exe"),
              new_files.at("metin2client.exe").substr(0, GetParam().cut ? 12 : 8));

    FakeTransport next(new_files);
    next.parallel = 3;
    Progress last;
    install_new(next, never, [&](const Progress& p) { last = p; });
    expect_new_release();
    EXPECT_EQ(sorted(next.requested), plan_paths);
    EXPECT_EQ(last.transferred, plan_total - 4 - 5 - (GetParam().cut ? 12 : 8));
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedInFlight,
                         testing::Values(StopCase{"failure_on_one_connection", true, "Erreur HTTPS/TLS: 12030"},
                                         StopCase{"cancellation", false, "Telechargement annule"}),
                         [](const testing::TestParamInfo<StopCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

}  // namespace
}  // namespace valmorine::test
