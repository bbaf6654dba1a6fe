/*
 * The lock is an open file handle and its sharing mode; the file's content and mere existence mean
 * nothing. Shared holders read and let others read, while an exclusive one shares nothing, so it
 * conflicts with any other holder. Closing the handle frees it, but an inherited copy keeps it
 * held.
 */
#include "state/session_lock.h"

#include "core/error.h"
#include "state/state_folder.h"

namespace valmorine {

SessionLock::SessionLock(const std::filesystem::path& installation, SessionLockMode mode, LockInheritance inheritance) {
    const bool exclusive = mode == SessionLockMode::exclusive;
    ensure_state_folder(installation);
    const std::filesystem::path path = state_file_path(installation, "usage.lock");
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof(security);
    security.bInheritHandle = inheritance == LockInheritance::inherited ? TRUE : FALSE;
    const DWORD access = exclusive ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    const DWORD sharing = exclusive ? 0 : FILE_SHARE_READ;
    file_.reset(CreateFileW(path.c_str(), access, sharing, &security, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) {
        if (GetLastError() == ERROR_SHARING_VIOLATION) throw SessionsActive();
        throw Error("Verrou des sessions indisponible");
    }
}

bool sessions_active(const std::filesystem::path& installation) {
    try {
        // The probe lets go at once. Another exclusive holder also counts as active, and other
        // errors reach the caller.
        SessionLock probe(installation, SessionLockMode::exclusive);
    } catch (const SessionsActive&) {
        return true;
    }
    return false;
}

}  // namespace valmorine
