// Holds one of the patcher's locks for a test in another process.
// Usage: lock_holder <install|shared|exclusive> <installation> <ready-event> <release-event>
// Sets the ready event once the lock is held, then waits for the release event (or is
// killed by the test, which leaves an installation mutex abandoned).
#include <windows.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "state/install_lock.h"
#include "state/session_lock.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 64;
    const std::wstring kind = argv[1];
    const std::filesystem::path installation = argv[2];
    try {
        std::optional<valmorine::InstallLock> install;
        std::optional<valmorine::SessionLock> session;
        if (kind == L"install")
            install.emplace(installation);
        else if (kind == L"shared")
            session.emplace(installation, valmorine::SessionLockMode::shared);
        else if (kind == L"exclusive")
            session.emplace(installation, valmorine::SessionLockMode::exclusive);
        else
            return 64;

        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, argv[3]);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, argv[4]);
        if (ready == nullptr || release == nullptr) return 65;
        SetEvent(ready);
        WaitForSingleObject(release, 120000);
        CloseHandle(ready);
        CloseHandle(release);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 10;
    }
}
