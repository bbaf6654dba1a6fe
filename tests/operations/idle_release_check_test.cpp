#include "operations/idle_release_check.h"

#include <gtest/gtest.h>

namespace valmorine {
namespace {

using namespace std::chrono_literals;
using Clock = IdleReleaseCheck::Clock;

TEST(IdleReleaseCheck, LooksEveryTenMinutesOfIdlenessAndWhenRestored) {
    const Clock::time_point start{};
    IdleReleaseCheck check;
    EXPECT_FALSE(check.take_due(start + 3600s)) << "never idle yet: nothing verified to compare with";

    check.idle_from(start);
    EXPECT_FALSE(check.take_due(start + 599s));
    EXPECT_TRUE(check.take_due(start + 600s));
    EXPECT_FALSE(check.take_due(start + 601s)) << "once, until the look ends";

    // The look (or any operation) ended at 610 s: the next is a whole period later.
    check.idle_from(start + 610s);
    EXPECT_FALSE(check.take_due(start + 1209s));
    check.restored();
    EXPECT_TRUE(check.take_due(start + 700s)) << "restored: at once";
    EXPECT_FALSE(check.take_due(start + 5000s));
}

}  // namespace
}  // namespace valmorine
