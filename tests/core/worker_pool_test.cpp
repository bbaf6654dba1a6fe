/*
 * Checks that run_on_workers blocks until its workers are done, hands out each index from 0 to
 * workers - 1 once, and runs worker 0 on the calling thread. The callback captures locals of the
 * loop body by reference, which holds only because of that blocking. A second test bounds
 * worker_count.
 */
#include "core/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace valmorine {
namespace {

TEST(WorkerPool, EveryWorkerRunsOnceAndHasEndedOnReturn) {
    for (const unsigned workers : {1u, 2u, 8u}) {
        std::mutex guard;
        std::vector<unsigned> seen;
        std::set<std::thread::id> threads;
        std::atomic<unsigned> ended{0};
        std::thread::id worker_zero;
        std::atomic<unsigned> told_other_count{0};
        run_on_workers(workers, [&](unsigned worker, unsigned running) {
            if (running != workers) told_other_count.fetch_add(1);
            // Slow enough that a pool returning before its workers end would be caught.
            std::this_thread::sleep_for(std::chrono::milliseconds(worker == 0 ? 0 : 30));
            {
                std::lock_guard<std::mutex> lock(guard);
                seen.push_back(worker);
                threads.insert(std::this_thread::get_id());
                if (worker == 0) worker_zero = std::this_thread::get_id();
            }
            ended.fetch_add(1);
        });
        EXPECT_EQ(ended.load(), workers);
        EXPECT_EQ(told_other_count.load(), 0u);
        // Workers may finish in any order, so the indices are sorted first; a repeated or missing
        // one then breaks the equality.
        std::sort(seen.begin(), seen.end());
        std::vector<unsigned> expected(workers);
        for (unsigned i = 0; i < workers; ++i) expected[i] = i;
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(threads.size(), workers);  // each on a thread of its own
        EXPECT_EQ(worker_zero, std::this_thread::get_id());
    }
}

TEST(WorkerPool, CountIsBoundedByTheMachine) {
    const unsigned count = worker_count();
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, 8u);
    // hardware_concurrency may return 0 when the number is unknown, which leaves only the 1 to 8
    // range to check.
    if (std::thread::hardware_concurrency() != 0) {
        EXPECT_LE(count, std::thread::hardware_concurrency());
    }
}

}  // namespace
}  // namespace valmorine
