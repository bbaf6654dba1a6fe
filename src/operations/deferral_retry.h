// The retry of an update deferred while games run: at each tick, ask whether sessions still
// hold the installation, and start the verification once none does. The window ticks it every
// 2 s; the decision is plain, so a failure that lasts is reported once, not at every tick.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace valmorine {

struct DeferralTick {
    bool start_verification = false;
    std::optional<std::string> failure;  // to show and log
};

class DeferralRetry {
public:
    // `sessions_active` answers for the installation, or throws when it cannot tell. A failure
    // is reported when it differs from the last tick's; a tick that can tell forgets it.
    DeferralTick tick(const std::function<bool()>& sessions_active);

private:
    std::string last_failure_;
};

}  // namespace valmorine
