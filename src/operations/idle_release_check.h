// The idle window's look for a new release: now and then (every 10 minutes) and when the window
// is shown again after being minimised, one fetch of the signed manifest, compared with the
// release the window last verified. Nothing of the installation is read or touched; a newer
// release is handed to the window, which verifies and installs it (or shows it as waiting while
// games run).
//
// Model: the schedule (`IdleReleaseCheck`) is window thread only and decides on time points the
// caller gives; the look itself (`look_for_new_release`) runs on the window's worker, under the
// installation lock, like every operation. Anything else an idle window wants to do with the
// server (such as fetching an announced release ahead of time) hooks in at `on_idle_look`:
// it runs after the look, on the same worker, with the same transport.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/progress.h"
#include "operations/release_update.h"

namespace valmorine {

class SharedInstaller;
struct Transport;

inline constexpr std::chrono::seconds idle_check_period{600};

class IdleReleaseCheck {
public:
    using Clock = std::chrono::steady_clock;

    // The window became idle (an operation ended, whatever its outcome): the next look is a
    // whole period away.
    void idle_from(Clock::time_point now) { due_ = now + idle_check_period; }
    // The window was restored from its icon: a player who comes back wants to know now.
    void restored() { due_ = Clock::time_point::min(); }
    // True once when a look is due; the caller starts it and calls `idle_from` when it ends.
    bool take_due(Clock::time_point now);

private:
    std::optional<Clock::time_point> due_;
};

struct IdleLook {
    // The release published now, when it is not the one the window verified last.
    std::optional<PublishedRelease> newer;
};

// Under the installation lock: one fetch of the published manifest, verified against the trusted
// key and the installed sequence, compared with `known_text` (the text of the release the window
// verified last). Then `on_idle_look`, when set, with the transport. The look is a background
// check only: once `cancelled` answers true it ends within one short wait of its exchange
// ("Annule"), even while the server holds its answer.
IdleLook look_for_new_release(SharedInstaller& installer, const std::filesystem::path& installation,
                              const Config& config, std::string_view known_text, const CancelPredicate& cancelled,
                              const std::function<void(Transport&)>& on_idle_look = {});

}  // namespace valmorine
