// The scheduling decisions of several downloads in flight, with jobs that stand for
// transfers: how many run at once, in which order they start, who sees the progress and the
// cancellation, and what a failure or a cancellation stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "install/download_scheduler.h"
#include "support/portable_support.h"

namespace valmorine::test {
namespace {

// What the jobs did, written from their threads.
struct Journal {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> started;   // in the order they started
    std::vector<std::size_t> finished;  // the jobs that returned
    std::vector<std::size_t> stopped;   // the jobs that saw the stop and threw
    unsigned running = 0;
    unsigned most_running = 0;
};

struct SchedulingCase {
    const char* name;
    std::size_t jobs;
    unsigned connections;
    std::optional<std::size_t> failing;  // this job fails on its own, once all running have met
    bool cancel;                         // the caller cancels once all running have met
    bool cancel_before_start = false;    // the caller's predicate is true from the start
    // Expected:
    const char* message;     // empty: no failure
    unsigned in_flight;      // the most jobs running at once
    bool every_job_started;  // false: the jobs after those running never start
};

void PrintTo(const SchedulingCase& c, std::ostream* out) { *out << c.name; }

class Scheduling : public testing::TestWithParam<SchedulingCase> {};

// The first jobs wait for each other until as many as may run are running: then the case's
// failure or cancellation happens while they all are in flight.
TEST_P(Scheduling, RunsTheJobsAsTheModelSays) {
    const SchedulingCase& c = GetParam();
    const unsigned meeting = static_cast<unsigned>(std::min<std::size_t>(c.connections, c.jobs));
    Journal journal;
    std::atomic<bool> met{false};
    std::atomic<bool> cancel{c.cancel_before_start};
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::thread::id> callback_threads;
    std::vector<std::size_t> reported_jobs;
    std::set<std::size_t> ended;

    DownloadJobs jobs;
    jobs.count = c.jobs;
    jobs.connections = c.connections;
    jobs.cancelled_text = "Annule : telechargements conserves pour reprise";
    jobs.run = [&](std::size_t job, const CancelPredicate& stopped, const ProgressCallback& report) {
        {
            std::unique_lock lock(journal.mutex);
            journal.started.push_back(job);
            journal.most_running = std::max(journal.most_running, ++journal.running);
            if (journal.started.size() == meeting) met = true;
            journal.changed.notify_all();
            // Jobs of the first round wait until the round is complete (one connection: none waits).
            if (meeting > 1 && job < meeting) {
                journal.changed.wait(lock, [&] { return met.load(); });
            }
        }
        report(Progress{"Telechargement", 1, 2, 1});
        if (c.cancel && met) cancel = true;
        if (c.failing == job) {
            std::lock_guard lock(journal.mutex);
            --journal.running;
            throw Error("Erreur HTTPS/TLS: 12030");
        }
        // Once something is to stop the downloads, the jobs in flight wait for the stop, as a
        // transfer asks before each read.
        if ((c.failing || c.cancel) && meeting > 1 && job < meeting) {
            while (!stopped()) std::this_thread::yield();
        }
        if (stopped()) {
            std::lock_guard lock(journal.mutex);
            journal.stopped.push_back(job);
            --journal.running;
            throw Error("Telechargement annule");
        }
        report(Progress{"Telechargement", 2, 2, 2});
        std::lock_guard lock(journal.mutex);
        journal.finished.push_back(job);
        --journal.running;
    };
    jobs.on_report = [&](std::size_t job, const Progress& record) {
        callback_threads.push_back(std::this_thread::get_id());
        reported_jobs.push_back(job);
        EXPECT_EQ(ended.count(job), 0u) << "a record after its job's end";
        EXPECT_EQ(record.text, "Telechargement");
    };
    jobs.on_finished = [&](std::size_t job) {
        callback_threads.push_back(std::this_thread::get_id());
        EXPECT_TRUE(ended.insert(job).second);
    };

    const std::string failure = error_message([&] { run_downloads(jobs, [&] { return cancel.load(); }); });
    EXPECT_EQ(failure, c.message[0] == '\0' ? "(no error)" : c.message);
    EXPECT_EQ(journal.most_running, c.in_flight);
    EXPECT_LE(journal.most_running, c.connections);
    // Started in plan order, each once: whatever ran is the plan's first entries. (Two jobs
    // taken in order may write to the journal in the other order.)
    std::sort(journal.started.begin(), journal.started.end());
    for (std::size_t k = 0; k < journal.started.size(); ++k) EXPECT_EQ(journal.started[k], k);
    EXPECT_EQ(journal.started.size() == c.jobs, c.every_job_started);
    // Every job that returned, and only those, ended on the caller's side.
    EXPECT_EQ(ended, std::set<std::size_t>(journal.finished.begin(), journal.finished.end()));
    // The caller's callbacks ran on the caller's thread only.
    for (const std::thread::id& id : callback_threads) EXPECT_EQ(id, caller);
    if (c.message[0] == '\0') {
        EXPECT_EQ(ended.size(), c.jobs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Scheduling,
    testing::Values(
        // How many at once: the connections, or the jobs when there are fewer.
        SchedulingCase{"six_connections_twenty_jobs", 20, 6, std::nullopt, false, false, "", 6, true},
        SchedulingCase{"four_connections_twenty_jobs", 20, 4, std::nullopt, false, false, "", 4, true},
        SchedulingCase{"six_connections_three_jobs", 3, 6, std::nullopt, false, false, "", 3, true},
        SchedulingCase{"one_connection", 5, 1, std::nullopt, false, false, "", 1, true},
        SchedulingCase{"no_job", 0, 6, std::nullopt, false, false, "", 0, true},
        // A failure on one connection: its own message, the others stopped, nothing more started.
        SchedulingCase{"one_fails_in_flight", 20, 4, 2, false, false, "Erreur HTTPS/TLS: 12030", 4, false},
        SchedulingCase{"the_first_fails_in_flight", 20, 6, 0, false, false, "Erreur HTTPS/TLS: 12030", 6, false},
        SchedulingCase{"one_fails_alone", 5, 1, 2, false, false, "Erreur HTTPS/TLS: 12030", 1, false},
        // A cancellation while transfers run: the first cut transfer's message.
        SchedulingCase{"cancelled_in_flight", 20, 6, std::nullopt, true, false, "Telechargement annule", 6, false},
        // A cancellation before anything started: nothing runs.
        SchedulingCase{"cancelled_before_start", 20, 6, std::nullopt, false, true,
                       "Annule : telechargements conserves pour reprise", 0, false},
        SchedulingCase{"cancelled_before_start_alone", 5, 1, std::nullopt, false, true,
                       "Annule : telechargements conserves pour reprise", 0, false}),
    [](const testing::TestParamInfo<SchedulingCase>& case_info) { return std::string(case_info.param.name); });

// With one connection the jobs run on the caller's thread, and the predicate is asked
// before each, as the loop one entry at a time did.
TEST(OneConnection, RunsEachJobOnTheCallersThreadAndAsksBeforeEach) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> events;
    int asked = 0;
    DownloadJobs jobs;
    jobs.count = 3;
    jobs.connections = 1;
    jobs.cancelled_text = "stop";
    jobs.run = [&](std::size_t job, const CancelPredicate&, const ProgressCallback& report) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        events.push_back("run " + std::to_string(job));
        report(Progress{"Telechargement", 0, 0, 0});
    };
    jobs.on_report = [&](std::size_t job, const Progress&) { events.push_back("report " + std::to_string(job)); };
    jobs.on_finished = [&](std::size_t job) { events.push_back("end " + std::to_string(job)); };
    // The third question answers yes: the third job never runs.
    EXPECT_EQ(error_message([&] {
                  run_downloads(jobs, [&] {
                      events.push_back("asked");
                      return ++asked > 2;
                  });
              }),
              "stop");
    EXPECT_EQ(events, (std::vector<std::string>{"asked", "run 0", "report 0", "end 0", "asked", "run 1", "report 1",
                                                "end 1", "asked"}));
}

// A caller's callback that throws stops the jobs, and its exception is the one that travels.
TEST(CallerFailure, StopsTheJobsAndTravels) {
    std::atomic<int> stopped_jobs{0};
    DownloadJobs jobs;
    jobs.count = 10;
    jobs.connections = 4;
    jobs.run = [&](std::size_t, const CancelPredicate& stopped, const ProgressCallback& report) {
        report(Progress{"Telechargement", 0, 0, 0});
        while (!stopped()) std::this_thread::yield();
        ++stopped_jobs;
        throw Error("Telechargement annule");
    };
    jobs.on_report = [&](std::size_t, const Progress&) { throw Error("Ecriture impossible ou fichier verrouille"); };
    jobs.on_finished = [&](std::size_t) {};
    EXPECT_EQ(error_message([&] { run_downloads(jobs, [] { return false; }); }),
              "Ecriture impossible ou fichier verrouille");
    EXPECT_GE(stopped_jobs.load(), 1);
}

}  // namespace
}  // namespace valmorine::test
