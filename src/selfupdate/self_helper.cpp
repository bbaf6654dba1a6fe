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
#include "selfupdate/handover_record.h"
#include "selfupdate/helper_copy.h"
#include "selfupdate/patcher_process.h"
#include "selfupdate/self_files.h"
#include "state/install_lock.h"
#include "state/session_lock.h"
#include "trust/hex.h"
#include "trust/sha256.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

constexpr DWORD old_patcher_exit_wait_ms = 60000;
constexpr DWORD confirmation_wait_ms = 30000;
// After the first wait, a new version that is still starting gets this much more before it is
// ended and the old one put back.
constexpr DWORD late_confirmation_wait_ms = 90000;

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

namespace {

// The helper's own hold on the hand-over, released before the restored patcher starts (that one
// must not find a hand-over in progress) and at every exit.
class HandOverHold {
public:
    explicit HandOverHold(const fs::path& installation) : mutex_(hold_hand_over(installation)) {}
    ~HandOverHold() { release(); }
    HandOverHold(const HandOverHold&) = delete;
    HandOverHold& operator=(const HandOverHold&) = delete;
    void release() {
        if (mutex_) ReleaseMutex(mutex_.get());
        mutex_.reset();
    }

private:
    UniqueHandle mutex_;
};

// A confirmation record that names the candidate in place; an unreadable one names nothing.
bool confirmed_in_record(const SelfFiles& files, const SwapPaths& paths, const std::string& sha256) {
    try {
        return confirmed_digest(files) == sha256 && installed_executable_confirmed(files, paths.target);
    } catch (const std::exception&) {
        return false;
    }
}

// The new process is ended and waited for, so that no copy of it outlives the helper's decision.
void end_started(const UniqueHandle& started) {
    TerminateProcess(started.get(), 74);
    WaitForSingleObject(started.get(), old_patcher_exit_wait_ms);
}

}  // namespace

int run_self_helper(std::string_view trusted_key, std::uint32_t old_patcher_id) {
    const fs::path installation = helper_installation(own_executable_path(), "Emplacement auxiliaire invalide");
    const SelfFiles files(installation);
    const SwapPaths paths = swap_paths(installation);
    HandOverHold hold(installation);

    std::string sha256;
    std::uint32_t version = 0;
    bool noted = false;
    // Every way out says what became of the hand-over, in the state folder and the log.
    const auto note = [&](HandoverOutcome outcome, std::string_view reason) {
        noted = true;
        note_handover(installation, outcome, reason, sha256, version);
    };
    try {
        // Only an executable newer than this helper (the old patcher's own version) is put in place.
        const SelfDescriptor staged =
            read_staged_descriptor(files.pending, trusted_key, {}, VersionPolicy{}, "Etat executable invalide");
        sha256 = staged.file.sha256;
        version = staged.version;
        if (!file_matches(paths.candidate, staged.file.size, staged.file.sha256)) {
            throw Error("Candidat executable invalide");
        }

        {
            const UniqueHandle old_patcher(
                OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, old_patcher_id));
            if (!old_patcher) throw Error("Processus parent inaccessible");
            if (!runs_installed_executable(old_patcher.get(), paths.target)) {
                throw Error("Identite du parent invalide");
            }
            if (!signal_self_event(self_parent_event_name(old_patcher_id))) {
                throw Error("Parent ne demande pas le remplacement");
            }
            if (WaitForSingleObject(old_patcher.get(), old_patcher_exit_wait_ms) != WAIT_OBJECT_0) {
                throw Error("Le patcher precedent ne s'est pas ferme");
            }
        }
        if (path_exists(paths.previous)) {
            throw Error("Recuperation precedente a traiter avant nouvelle auto-mise a jour");
        }

        swap_in_candidate(paths);

        const std::uint32_t own_id = GetCurrentProcessId();
        UniqueHandle confirmed = create_self_event(self_ready_event_name(own_id));
        if (!confirmed) {
            restore_previous(paths);
            throw Error("Handshake de redemarrage impossible");
        }
        UniqueHandle started;
        try {
            started = start_patcher_process(paths.target, L"--self-ready " + std::to_wstring(own_id), installation);
        } catch (const Error& failure) {
            confirmed.reset();
            restore_previous(paths);
            note(HandoverOutcome::not_started, failure.what());
            throw;
        }
        HandoffWait outcome = wait_for_signal_or_exit(confirmed.get(), started.get(), confirmation_wait_ms);
        // A slow machine may need longer than the first wait: a start still under way is given
        // more time, and its confirmation counts whenever it comes in that time.
        if (outcome == HandoffWait::timed_out) {
            outcome = wait_for_signal_or_exit(confirmed.get(), started.get(), late_confirmation_wait_ms);
        }
        if (outcome == HandoffWait::timed_out) end_started(started);
        // The event stays open until the new process is gone: a confirmation written in the last
        // instant is still this hand-over's.
        const bool late = WaitForSingleObject(confirmed.get(), 0) == WAIT_OBJECT_0 ||
                          (outcome != HandoffWait::signalled && confirmed_in_record(files, paths, sha256));
        confirmed.reset();
        started.reset();
        if (outcome == HandoffWait::signalled || late) {
            // The new version recorded its confirmation itself.
            drop_replaced_backup(paths);
            return 0;
        }

        const bool displayless = outcome == HandoffWait::process_ended && !session_has_display();
        try {
            restore_previous(paths);
        } catch (const std::exception&) {
            note(HandoverOutcome::backup_kept, "Redemarrage non confirme : sauvegarde conservee pour recuperation manuelle");
            throw Error("Redemarrage non confirme : sauvegarde conservee pour recuperation manuelle");
        }
        const char* message = outcome == HandoffWait::process_ended
                                  ? "Nouvelle version fermee avant initialisation, restauration effectuee"
                                  : "Redemarrage non confirme : nouvelle version arretee, restauration effectuee";
        if (displayless) {
            // Nothing says the executable is at fault: a session without a display ends a window
            // program. The next check tries it again.
            note(HandoverOutcome::no_display,
                 "Nouvelle version fermee avant initialisation sans affichage, restauration effectuee");
        } else {
            note(outcome == HandoffWait::process_ended ? HandoverOutcome::rolled_back : HandoverOutcome::unconfirmed,
                 message);
        }
        hold.release();
        start_patcher_process(paths.target, L"", installation);
        throw Error(message);
    } catch (const SessionsActive&) {
        if (!noted) note(HandoverOutcome::interrupted, SessionsActive().what());
        throw;
    } catch (const std::exception& failure) {
        if (!noted) note(HandoverOutcome::interrupted, exception_text(failure));
        throw;
    }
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
    if (file_status(paths.previous) != FileType::regular || sha256_file_hex(paths.previous) != previous_digest) {
        throw Error("Sauvegarde precedente invalide");
    }

    // The new version confirmed its start after the helper stopped waiting: it is kept.
    if (file_status(paths.target) == FileType::regular) {
        const std::optional<std::string> confirmed = confirmed_digest(files);
        if (recovery_keeps_new(confirmed ? std::optional<std::string_view>(*confirmed) : std::nullopt,
                               sha256_file_hex(paths.target), staged.file.sha256)) {
            {
                InstallLock lock(installation);
                SessionLock exclusive(installation, SessionLockMode::exclusive);
                drop_replaced_backup(paths);
            }
            note_handover(installation, HandoverOutcome::kept_by_recovery, {}, staged.file.sha256, staged.version);
            start_patcher_process(paths.target, L"", installation);
            return 0;
        }
    }

    recover_previous(paths);
    note_handover(installation, HandoverOutcome::recovered, "Recuperation : version precedente remise en place",
                  staged.file.sha256, staged.version);
    start_patcher_process(paths.target, L"", installation);
    return 0;
}

}  // namespace valmorine
