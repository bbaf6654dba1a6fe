// The staging lock: one writer at a time of the installation's staging folders (".valmorine/
// stage/"). The update holds it for its whole transaction, a preload for its downloads; a
// preload needs neither the installation lock nor the session lock, so games start and play
// while it runs. The update is the way forward and a preload only a head start: an update that
// finds the lock held asks the preload to stop (a named event it polls between blocks) and
// waits a bounded time for it, the one wait of a lock in this program.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/handles.h"

namespace valmorine {

// How long an update waits for a preload to notice the request and let go.
inline constexpr std::chrono::milliseconds preload_give_way_wait{15000};

class StageLock {
public:
    enum class Holder { update, preload };

    // An update takes the lock, asking a preload that holds it to give way; a preload takes it
    // only when free. Both throw the operation-in-progress message when they cannot.
    StageLock(const std::filesystem::path& installation, Holder holder);

    StageLock(const StageLock&) = delete;
    StageLock& operator=(const StageLock&) = delete;

    // For a preload: an update asked for the staging folders.
    [[nodiscard]] bool give_way_requested() const;

private:
    UniqueHandle mutex_;   // declared first: closed after the ownership is released
    UniqueHandle give_way_;
    MutexOwnership ownership_;
};

}  // namespace valmorine
