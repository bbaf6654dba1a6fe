#include "selfupdate/patcher_process.h"

#include <utility>

#include "core/error.h"
#include "core/platform_path.h"
#include "state/state_folder.h"

namespace valmorine {
namespace fs = std::filesystem;

fs::path own_executable_path() {
    auto path = running_executable_file();
    if (!path) throw Error("Chemin executable inaccessible");
    return std::move(*path);
}

UniqueHandle start_patcher_process(const fs::path& executable, std::wstring_view arguments,
                                   const fs::path& working_folder) {
    // The quotes keep a path with spaces as one argument. The string must be a writable local,
    // because CreateProcessW may modify the command line it is given.
    std::wstring command_line = L"\"" + executable.wstring() + L"\" ";
    command_line += arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        working_folder.c_str(), &startup, &started)) {
        throw Error("Redemarrage du patcher impossible");
    }
    // Owned so that the thread handle is closed on return; closing it does not stop the new
    // process.
    UniqueHandle thread(started.hThread);
    return UniqueHandle(started.hProcess);
}

// The "Local\" prefix places the name in the Windows session, so both processes must run in the
// same one. Process id 42 gives a name ending in "_42".
std::wstring self_parent_event_name(std::uint32_t old_patcher_id) {
    return L"Local\\ValmorineSelfParent_" + std::to_wstring(old_patcher_id);
}

std::wstring self_ready_event_name(std::uint32_t helper_id) {
    return L"Local\\ValmorineSelfReady_" + std::to_wstring(helper_id);
}

UniqueHandle create_self_event(const std::wstring& name) {
    // Cleared so that an error left by an earlier call cannot be mistaken for ERROR_ALREADY_EXISTS
    // below.
    SetLastError(ERROR_SUCCESS);
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    // An event of that name made by another process may already be set, and whoever made it
    // can set it: it proves nothing about the other side.
    if (event && GetLastError() == ERROR_ALREADY_EXISTS) event.reset();
    return event;
}

bool signal_self_event(const std::wstring& name) {
    const UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    if (!event) return false;
    SetEvent(event.get());
    return true;
}

namespace {
std::wstring hand_over_mutex_name(const fs::path& installation) {
    const std::string identity = install_identity(installation);
    return L"Local\\ValmorineSelfHandOver_" + std::wstring(identity.begin(), identity.end());
}
}  // namespace

UniqueHandle hold_hand_over(const fs::path& installation) {
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, hand_over_mutex_name(installation).c_str()));
    if (!mutex) return {};
    const DWORD taken = WaitForSingleObject(mutex.get(), 0);
    // An abandoned one was left by a helper that died: taken over.
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) mutex.reset();
    return mutex;
}

bool hand_over_in_progress(const fs::path& installation) {
    const UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, hand_over_mutex_name(installation).c_str()));
    if (!mutex) return false;
    const DWORD state = WaitForSingleObject(mutex.get(), 0);
    if (state == WAIT_OBJECT_0 || state == WAIT_ABANDONED) {
        ReleaseMutex(mutex.get());
        return false;
    }
    return state == WAIT_TIMEOUT;
}

bool session_has_display() {
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr),
                                 nullptr);
    if (probe == nullptr) return false;
    DestroyWindow(probe);
    return true;
}

HandoffWait wait_for_signal_or_exit(HANDLE event, HANDLE process, DWORD milliseconds) {
    const HANDLE both[2] = {event, process};
    // When both are signalled, the lowest index is returned. The event comes first, so a process
    // that answered and then exited counts as signalled, not as ended.
    switch (WaitForMultipleObjects(2, both, FALSE, milliseconds)) {
        case WAIT_OBJECT_0: return HandoffWait::signalled;
        case WAIT_OBJECT_0 + 1: return HandoffWait::process_ended;
        default: return HandoffWait::timed_out;
    }
}

}  // namespace valmorine
