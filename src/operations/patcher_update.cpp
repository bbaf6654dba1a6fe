/*
 * Decides whether a newer patcher must be staged, and stages it. The two window paths, the
 * player's request and the verification's automatic step, share one probe, compare and stage
 * sequence, and differ in the staging reason they pass and in what a failure does. They only
 * report that something was staged and leave the launch of the helper to their caller. The
 * headless path probes for itself, turns "not newer" into an error instead of a quiet false, and
 * launches the helper once staging has returned.
 */
#include "operations/patcher_update.h"

#include "core/error.h"
#include "core/version.h"
#include "formats/limits.h"
#include "formats/signed_release.h"
#include "install/installer.h"
#include "operations/release_update.h"
#include "operations/server_transport.h"
#include "operations/shared_installer.h"
#include "operations/window_operations.h"
#include "selfupdate/self_handoff.h"
#include "selfupdate/self_staging.h"
#include "state/install_lock.h"
#include "state/patcher_log.h"
#include "transport/win_transport.h"

namespace valmorine {

bool stage_newer_patcher(const std::filesystem::path& installation, Transport& transport, std::string_view trusted_key,
                         std::string_view previous_key, const CancelPredicate& cancelled,
                         const ProgressCallback& progress, const StagingReason& reason) {
    const auto published = probe_self_update(transport, trusted_key, previous_key);
    // Equal versions count as not newer: if this patcher were version 7, a published 7 or 6 would
    // answer false and only 8 or above would be staged.
    if (!published || published->version <= patcher_version) return false;
    stage_self_update(installation, transport, trusted_key, cancelled, progress, reason);
    return true;
}

// Asks the installed release first, because that needs no network, and turns to the server only
// when it does not settle the question.
bool release_needs_newer_patcher(const Installer& installer, Transport& transport, std::string_view trusted_key) {
    try {
        installer.load_installed();
    } catch (const Error& failure) {
        // The match is on the exact message text, so rewording it where it is thrown would
        // silently disable this test. Other errors fall through to the server's manifest.
        if (std::string_view(failure.what()) == "Mise a jour du patcher requise") return true;
    }
    try {
        std::string text = transport.fetch_metadata("manifest.rpm", manifest_limit);
        const std::string signature = transport.fetch_metadata("manifest.sig", signature_bytes);
        // No sequence is checked here, unlike in fetch_release_from: the signature and the
        // required version are enough to answer. A manifest that asks for exactly this patcher's
        // version does not need a newer one.
        return verify_signed_manifest(std::move(text), signature, trusted_key).min_patcher_version > patcher_version;
    } catch (const std::exception&) {
        return false;
    }
}

bool check_patcher(SharedInstaller& installer, const std::filesystem::path& installation, const Config& config,
                   const CancelPredicate& cancelled, const ProgressCallback& progress) {
    // Held until the function returns, so the staging below runs under it too.
    InstallLock lock(installation);
    validate_config(config);
    installer.made(installation, config);
    WinTransport transport = update_server_transport(config);
    return stage_newer_patcher(installation, transport, config.public_key, config.previous_key, cancelled, progress,
                               {StagingRequest::asked, {}});
}

PatcherStep stage_newer_patcher_or_go_on(const std::filesystem::path& installation, Transport& transport,
                                         std::string_view trusted_key, std::string_view previous_key,
                                         const CancelPredicate& cancelled, const ProgressCallback& progress,
                                         const std::function<bool()>& required) {
    try {
        return {stage_newer_patcher(installation, transport, trusted_key, previous_key, cancelled, progress,
                                    {StagingRequest::automatic, required}),
                {}};
    } catch (const SessionsActive&) {
        // This handler must stay ahead of the general one, which would otherwise take running
        // games for an ordinary staging failure and let the verification go on.
        throw;
    } catch (const std::exception& failure) {
        // A failure after a cancellation is passed on, so it is neither logged nor shown as a
        // broken patcher publication.
        if (cancelled()) throw;
        // The failure text is stored before the log is written, so a log that cannot be written
        // does not lose it.
        PatcherStep step{false, exception_text(failure)};
        try {
            append_log(installation, step.failure);
        } catch (const std::exception&) {
            // The log is best effort; the window still shows the failure.
        }
        return step;
    }
}

void run_headless_self_update(const std::filesystem::path& installation, const Config& config) {
    validate_config(config);
    Installer installer(installation, config.public_key, config.previous_key);
    settle_interrupted_update(installer);
    WinTransport transport = update_server_transport(config);
    // The same reading of the published descriptor as the window's: after a key change, one
    // that the previous key signed and that offers nothing newer is "nothing newer" here too.
    const auto published = probe_self_update(transport, config.public_key, config.previous_key);
    if (published && published->version <= patcher_version) {
        throw Error("Version executable incompatible ou ancienne");
    }
    // Nothing stops a headless run but a failure, and staging refuses what is not newer (and
    // reports a missing descriptor itself).
    stage_self_update(
        installation, transport, config.public_key, [] { return false; }, [](const Progress&) {},
        {StagingRequest::asked, {}});
    // Reached only when staging returned without throwing, so the helper is never launched after a
    // failed or refused staging.
    launch_self_helper(installation);
}

}  // namespace valmorine
