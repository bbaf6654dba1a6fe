#include "selfupdate/self_handoff.h"

#include <windows.h>

#include "core/error.h"
#include "core/version.h"
#include "files/durable_files.h"
#include "files/file_system.h"
#include "selfupdate/executable_swap.h"
#include "selfupdate/handover_record.h"
#include "selfupdate/helper_copy.h"
#include "selfupdate/patcher_process.h"
#include "selfupdate/self_helper.h"
#include "selfupdate/self_files.h"
#include "state/install_lock.h"
#include "state/session_lock.h"
#include "state/state_folder.h"
#include "trust/sha256.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {
constexpr DWORD helper_answer_wait_ms = 15000;
}

namespace {

void hand_over_to_helper(const fs::path& installation) {
    InstallLock lock(installation);
    SessionLock exclusive(installation, SessionLockMode::exclusive);

    const fs::path helper = executable_in_folder(state_folder_path(installation), L"self-helper.exe");
    // Held from its check until the helper runs from it.
    UniqueFile held_copy = write_held_copy(own_executable_path(), helper);

    const std::uint32_t own_id = GetCurrentProcessId();
    const UniqueHandle asked_to_exit = create_self_event(self_parent_event_name(own_id));
    if (!asked_to_exit) throw Error("Handshake parent impossible");
    const UniqueHandle started =
        start_patcher_process(helper, L"--self-helper " + std::to_wstring(own_id), installation);
    held_copy.reset();
    if (wait_for_signal_or_exit(asked_to_exit.get(), started.get(), helper_answer_wait_ms) != HandoffWait::signalled) {
        throw Error("Auxiliaire non pret : le patcher reste ouvert");
    }
}

}  // namespace

void launch_self_helper(const fs::path& installation) {
    try {
        hand_over_to_helper(installation);
    } catch (const SessionsActive&) {
        throw;  // deferred, not a hand-over that failed
    } catch (const std::exception& failure) {
        // Nothing was replaced and nothing is held against the staged executable.
        note_handover(installation, HandoverOutcome::interrupted, exception_text(failure), {}, 0);
        throw;
    }
}

void confirm_self_ready(const fs::path& installation, std::string_view trusted_key, std::string_view previous_key,
                        std::uint32_t helper_id) {
    const SelfFiles files(installation);
    // The previous key confirms nothing new: the staged version must be this very executable.
    const SelfDescriptor staged = read_staged_descriptor(files.pending, trusted_key, previous_key, {.allow_same = true},
                                                         "Descriptor de redemarrage invalide");
    if (staged.version != patcher_version || sha256_file_hex(own_executable_path()) != staged.file.sha256) {
        throw Error("Version effective de l'executable incoherente");
    }
    // The confirmation counts whenever it comes: a helper still waiting is told, and one that
    // stopped waiting (or was stopped) left the backup, which is no longer needed.
    const UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, self_ready_event_name(helper_id).c_str()));
    write_durable(files.ready, ready_record(patcher_version, GetCurrentProcessId(), staged.file.sha256));
    note_handover(installation, HandoverOutcome::confirmed, {}, staged.file.sha256, staged.version);
    if (ready) {
        SetEvent(ready.get());
        return;
    }
    complete_hand_over_alone(installation);
}

void complete_hand_over_alone(const fs::path& installation) {
    const SelfFiles files(installation);
    InstallLock lock(installation);
    SessionLock exclusive(installation, SessionLockMode::exclusive);
    const SwapPaths paths = swap_paths(installation);
    if (path_exists(files.previous) && installed_executable_confirmed(files, paths.target)) {
        drop_replaced_backup(paths);
    }
}

void settle_hand_over_at_start(const fs::path& installation, std::string_view trusted_key,
                               std::string_view previous_key) noexcept {
    try {
        const SelfFiles files(installation);
        if (!path_exists(files.previous) || !path_exists(files.pending)) return;
        const SelfDescriptor staged = read_staged_descriptor(files.pending, trusted_key, previous_key,
                                                             {.allow_same = true}, "Descriptor de redemarrage invalide");
        const SwapPaths paths = swap_paths(installation);
        const fs::path own = own_executable_path();
        if (staged.version != patcher_version || !same_path_elements(own.wstring(), paths.target.wstring()) ||
            sha256_file_hex(own) != staged.file.sha256) {
            return;
        }
        // The staged version runs from the installation's path: its start is the confirmation the
        // helper did not live to see.
        write_durable(files.ready, ready_record(patcher_version, GetCurrentProcessId(), staged.file.sha256));
        note_handover(installation, HandoverOutcome::confirmed, {}, staged.file.sha256, staged.version);
        complete_hand_over_alone(installation);
    } catch (...) {
        // What cannot be settled here waits for the recovery, as before.
    }
}

}  // namespace valmorine
