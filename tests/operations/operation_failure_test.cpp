/*
 * Checks how run_guarded turns what an operation throws into a value: nothing when it returns,
 * otherwise the text of the exception and whether it was a deferral.
 */
#include "operations/operation_failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "core/error.h"

namespace valmorine {
namespace {

TEST(RunGuarded, DeferralFailureOrNothing) {
    const struct {
        const char* name;
        std::function<void()> operation;
        bool failed;
        bool deferred;
        std::string text;
    } cases[] = {
        {"returns", [] {}, false, false, ""},
        {"sessions", [] { throw SessionsActive(); }, true, true, SessionsActive().what()},
        {"http", [] { throw HttpError(503); }, true, false, "Serveur de mises a jour : HTTP 503"},
        {"standard", [] { throw std::runtime_error("remove: refused"); }, true, false, "remove: refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = run_guarded(c.operation);
        ASSERT_EQ(failure.has_value(), c.failed);
        // An operation that returned has no text or flag to compare.
        if (!failure) continue;
        EXPECT_EQ(failure->deferred, c.deferred);
        EXPECT_EQ(failure->text, c.text);
    }
}

// A second run would repeat the operation's effects, so the calls are counted.
TEST(RunGuarded, TheOperationRunsOnce) {
    int runs = 0;
    EXPECT_FALSE(run_guarded([&] { ++runs; }).has_value());
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace valmorine
