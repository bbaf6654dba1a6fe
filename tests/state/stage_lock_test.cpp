// The staging lock between an update and a preload: the preload gives way, never the update.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/error.h"
#include "state/stage_lock.h"
#include "support/test_support.h"

namespace valmorine {
namespace {


std::string preload_failure(const std::filesystem::path& installation) {
    std::string outcome = "taken";
    // Another thread: the mutex is reentrant for its owner.
    std::thread([&] {
        try {
            const StageLock lock(installation, StageLock::Holder::preload);
        } catch (const Error& failure) {
            outcome = failure.what();
        }
    }).join();
    return outcome;
}

TEST(StageLock, APreloadIsRefusedWhileAnUpdateHoldsIt) {
    test::TempDir dir;
    {
        const StageLock update(dir.path(), StageLock::Holder::update);
        EXPECT_EQ(preload_failure(dir.path()), "Une autre operation du patcher est en cours ; reessayez dans un instant");
    }
    EXPECT_EQ(preload_failure(dir.path()), "taken");
}

TEST(StageLock, AnUpdateAsksThePreloadToGiveWayAndGetsTheLock) {
    test::TempDir dir;
    std::atomic<bool> holding{false};
    std::atomic<bool> asked{false};
    std::thread preload([&] {
        const StageLock lock(dir.path(), StageLock::Holder::preload);
        EXPECT_FALSE(lock.give_way_requested());
        holding = true;
        // A preload polls between blocks; this one does nothing else.
        while (!lock.give_way_requested()) std::this_thread::yield();
        asked = true;
    });
    while (!holding) std::this_thread::yield();
    {
        const StageLock update(dir.path(), StageLock::Holder::update);
        EXPECT_TRUE(asked);
        // The request is over once the update holds the lock: the next preload is not asked.
    }
    preload.join();
    std::thread([&] {
        const StageLock lock(dir.path(), StageLock::Holder::preload);
        EXPECT_FALSE(lock.give_way_requested());
    }).join();
}

}  // namespace
}  // namespace valmorine
