// The session lock ".valmorine/usage.lock": held shared by every game session, exclusively
// by every operation that replaces installed files.
#pragma once

#include <filesystem>

#include "core/handles.h"

namespace valmorine {

// Game sessions share the lock; an operation that replaces installed files holds it alone.
enum class SessionLockMode { shared, exclusive };

// Whether processes started with handle inheritance receive the handle (the game client does).
enum class LockInheritance { this_process, inherited };

class SessionLock {
public:
    // Throws SessionsActive when the lock is held in a conflicting mode.
    SessionLock(const std::filesystem::path& installation, SessionLockMode mode,
                LockInheritance inheritance = LockInheritance::this_process);

    // The game launch passes this handle on to the game client.
    HANDLE handle() const noexcept { return file_.get(); }

private:
    UniqueFile file_;
};

// A snapshot: true when game sessions hold the session lock right now.
[[nodiscard]] bool sessions_active(const std::filesystem::path& installation);

}  // namespace valmorine
