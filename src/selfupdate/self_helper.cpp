/*
 * Runs in the helper copy, either to replace the installed executable or to bring the previous one
 * back. A replacement checks the staged candidate, sees the old patcher exit, swaps, starts the
 * new patcher and waits for its confirmation. The outcome decides whether the backup is dropped,
 * restored or left for recovery. A recovery checks the descriptor and the backup before it moves a
 * file, then restarts the old patcher.
 */
#include "selfupdate/self_helper.h"

#include <windows.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/handles.h"
#include "files/durable_files.h"
#include "files/file_system.h"
#include "formats/self_descriptor.h"
#include "selfupdate/executable_swap.h"
#include "selfupdate/helper_copy.h"
#include "selfupdate/patcher_process.h"
#include "selfupdate/self_files.h"
#include "trust/hex.h"
#include "trust/sha256.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

constexpr DWORD old_patcher_exit_wait_ms = 60000;
constexpr DWORD confirmation_wait_ms = 30000;

// Splits at both kinds of separator and drops empty elements: "C:\a\\b/c" gives "C:", "a", "b" and
// "c". The views point into the caller's string, which must outlive them.
std::vector<std::wstring_view> path_elements(std::wstring_view path) {
    std::vector<std::wstring_view> elements;
    std::size_t start = 0;
    // Runs one position past the end so that the last element is stored too; the end test comes
    // before path[i] is read.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\' || path[i] == L'/') {
            if (i > start) elements.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return elements;
}

// The old patcher must be the installed executable itself, not any process that happens to
// have created the right event.
bool runs_installed_executable(HANDLE process, const fs::path& target) {
    // Room for the longest path Windows supports, with its terminator. The call then sets length
    // to the characters written, and the string is cut to that.
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &length)) return false;
    image.resize(length);
    return same_path_elements(image, target.wstring());
}

}  // namespace

bool same_path_elements(std::wstring_view left, std::wstring_view right) {
    // Separators may differ but letter case counts: "C:\G\a.exe" equals "C:/G//a.exe" and differs
    // from "c:\g\a.exe".
    return path_elements(left) == path_elements(right);
}

int run_self_helper(std::string_view trusted_key, std::uint32_t old_patcher_id) {
    const fs::path installation = helper_installation(own_executable_path(), "Emplacement auxiliaire invalide");
    const SelfFiles files(installation);
    const SwapPaths paths = swap_paths(installation);

    // Only an executable newer than this helper (the old patcher's own version) is put in place.
    const SelfDescriptor staged =
        read_staged_descriptor(files.pending, trusted_key, {}, VersionPolicy{}, "Etat executable invalide");
    // Checked before the old patcher is asked to exit, so a damaged candidate leaves it running.
    if (!file_matches(paths.candidate, staged.file.size, staged.file.sha256)) {
        throw Error("Candidat executable invalide");
    }

    {
        // Opened before the signal and held through the wait: Windows does not reuse a process id
        // while a handle to it is open, so the process identified is the one waited for.
        const UniqueHandle old_patcher(
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, old_patcher_id));
        if (!old_patcher) throw Error("Processus parent inaccessible");
        if (!runs_installed_executable(old_patcher.get(), paths.target)) throw Error("Identite du parent invalide");
        // Setting this event lets launch_self_helper return in the old patcher, whose caller then
        // exits.
        if (!signal_self_event(self_parent_event_name(old_patcher_id))) {
            throw Error("Parent ne demande pas le remplacement");
        }
        if (WaitForSingleObject(old_patcher.get(), old_patcher_exit_wait_ms) != WAIT_OBJECT_0) {
            throw Error("Le patcher precedent ne s'est pas ferme");
        }
    }
    // The swap moves the current executable to this name, where an earlier backup may still be
    // needed for recovery.
    if (path_exists(paths.previous)) throw Error("Recuperation precedente a traiter avant nouvelle auto-mise a jour");

    swap_in_candidate(paths);

    const std::uint32_t own_id = GetCurrentProcessId();
    // Created before the new patcher starts, since that one merely opens it and stays silent when
    // it is missing.
    UniqueHandle confirmed = create_self_event(self_ready_event_name(own_id));
    if (!confirmed) {
        // The candidate was never started, so it is not remembered as failed; it returns to its
        // staged path for another try.
        restore_previous(paths);
        throw Error("Handshake de redemarrage impossible");
    }
    UniqueHandle started;
    try {
        started = start_patcher_process(paths.target, L"--self-ready " + std::to_wstring(own_id), installation);
    } catch (const Error&) {
        confirmed.reset();
        // Remembered before the old patcher can run again, so that it does not stage it anew.
        remember_failed_candidate(files, staged.file.sha256);
        restore_previous(paths);
        throw;
    }
    const HandoffWait outcome = wait_for_signal_or_exit(confirmed.get(), started.get(), confirmation_wait_ms);
    // Closed as soon as the wait is over: a new patcher that looks for the event later finds none
    // and writes no ready record.
    confirmed.reset();
    if (outcome == HandoffWait::signalled) {
        started.reset();
        // The signal follows the new patcher's durable record, so the backup is no longer needed.
        drop_replaced_backup(paths);
        return 0;
    }
    // Reached when the new process ended or the time ran out; in both cases the same executable
    // should not be staged again.
    remember_failed_candidate(files, staged.file.sha256);
    if (outcome == HandoffWait::process_ended) {
        started.reset();
        // The new process has ended, so its executable can be moved away. The old patcher is then
        // started without arguments, and the error below still reports the failed update.
        restore_previous(paths);
        start_patcher_process(paths.target, L"", installation);
        throw Error("Nouvelle version fermee avant initialisation, restauration effectuee");
    }
    // The new executable stays in place, perhaps still starting; the backup waits for the
    // recovery mode.
    throw Error("Redemarrage non confirme : sauvegarde conservee pour recuperation manuelle");
}

int run_self_recover(std::string_view trusted_key) {
    const fs::path installation =
        helper_installation(own_executable_path(), "La recuperation requiert l'auxiliaire temporaire original");
    const SelfFiles files(installation);
    const SwapPaths paths = swap_paths(installation);

    // Proves that a genuine self-update was staged, and names the executable set aside.
    const SelfDescriptor staged =
        read_staged_descriptor(files.pending, trusted_key, {}, VersionPolicy{}, "Descriptor de recuperation invalide");
    const std::string previous_digest = read_bounded(files.previous_sha256, 64);
    check_sha256_text(previous_digest);
    // The swap stored this digest before it moved the old executable, so a match shows that the
    // backup is that same file. A mismatch stops the recovery with the files still in place.
    if (file_status(paths.previous) != FileType::regular || sha256_file_hex(paths.previous) != previous_digest) {
        throw Error("Sauvegarde precedente invalide");
    }

    // The restored patcher must not stage the executable it replaces again.
    remember_failed_candidate(files, staged.file.sha256);
    recover_previous(paths);
    // recover_previous has released its locks by now, so the restarted patcher does not meet them.
    start_patcher_process(paths.target, L"", installation);
    return 0;
}

}  // namespace valmorine
