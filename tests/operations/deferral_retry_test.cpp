/*
 * Drives the retry of a deferred verification tick by tick, first with scripted answers and then
 * with the real session lock. A tick runs the check it is given: true means that games still run,
 * false starts the verification, and an exception becomes a failure text. The retry object
 * remembers the last failure between ticks, so the order of the ticks matters and a lasting
 * failure is reported once.
 */
#include "operations/deferral_retry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.h"
#include "state/session_lock.h"
#include "state/state_folder.h"
#include "support/test_support.h"

namespace valmorine {
namespace {

// What the check answers at one tick, and what the tick must decide.
struct Step {
    std::string check;  // "active", "idle", or the text of a failure
    bool start_verification;
    // Empty when the tick has nothing to report, which includes a failure that was already
    // reported.
    std::optional<std::string> failure;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// A failure is compared with that of the tick before, not with all earlier ones. In the third
// sequence a, b, a are reported three times, and only the fourth tick, a again, is silent. A check
// that answers, even with "active", clears the memory.
TEST(DeferralRetry, ALastingFailureIsReportedOnce) {
    const std::string a = "Verrou des sessions indisponible";
    const std::string b = "Dossier d'etat inaccessible";
    const std::vector<Sequence> sequences = {
        {"games end", {{"active", false, {}}, {"active", false, {}}, {"idle", true, {}}}},
        {"the same failure at every tick", {{a, false, a}, {a, false, {}}, {a, false, {}}, {a, false, {}}}},
        {"a different failure is new", {{a, false, a}, {b, false, b}, {a, false, a}, {a, false, {}}}},
        {"an answer in between forgets it", {{a, false, a}, {"active", false, {}}, {a, false, a}}},
        {"the check mends", {{a, false, a}, {a, false, {}}, {"idle", true, {}}}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // A new object for each sequence, or a failure remembered from the last one would silence
        // the first of the next.
        DeferralRetry retry;
        for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            // The check returns true for "active" and false for "idle"; any other text is thrown
            // as the failure.
            const DeferralTick tick = retry.tick([&] {
                if (step.check == "active" || step.check == "idle") return step.check == "active";
                throw Error(step.check);
            });
            EXPECT_EQ(tick.start_verification, step.start_verification) << "tick " << i;
            EXPECT_EQ(tick.failure, step.failure) << "tick " << i;
        }
    }
}

// The check itself fails while deferred: a folder stands where the session lock file was.
TEST(DeferralRetry, ASessionLockThatCannotBeOpenedIsReportedOnceThenTheRetryGoesOn) {
    test::TempDir installation;
    DeferralRetry retry;
    const auto check = [&] { return sessions_active(installation.path()); };
    {
        // A shared lock stands in for a running game. It is released at the end of this block,
        // before its file is removed below.
        const SessionLock game(installation.path(), SessionLockMode::shared);
        const DeferralTick tick = retry.tick(check);
        EXPECT_FALSE(tick.start_verification);
        EXPECT_EQ(tick.failure, std::nullopt);
    }

    const std::filesystem::path lock = state_file_path(installation.path(), "usage.lock");
    std::filesystem::remove(lock);
    // A folder of the same name cannot be opened as the lock file, so the check throws instead of
    // answering.
    std::filesystem::create_directory(lock);
    EXPECT_EQ(retry.tick(check).failure, std::optional<std::string>("Verrou des sessions indisponible"));
    for (int repeat = 0; repeat < 3; ++repeat) {
        const DeferralTick tick = retry.tick(check);
        EXPECT_FALSE(tick.start_verification);
        EXPECT_EQ(tick.failure, std::nullopt) << "repeat " << repeat;
    }

    // With nothing in the lock's place the check answers again, and no session is active. The
    // failures before have not stopped the retry: this tick starts the verification.
    std::filesystem::remove(lock);
    const DeferralTick tick = retry.tick(check);
    EXPECT_TRUE(tick.start_verification);
    EXPECT_EQ(tick.failure, std::nullopt);
}

}  // namespace
}  // namespace valmorine
