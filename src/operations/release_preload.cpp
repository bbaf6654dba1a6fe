/*
 * Downloads an announced release ahead of time, in a fixed order: establish the live release,
 * prove that the installation is exactly that release, look for an announcement above it, then
 * stage its files. The outer function builds the Installer and the transport for one run; the
 * inner one works on those it is given. An outcome whose sequence is still 0 means that nothing
 * was staged.
 */
#include "operations/release_preload.h"

#include <algorithm>

#include "core/error.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "formats/limits.h"
#include "install/installer.h"
#include "install/journal.h"
#include "operations/announced_release.h"
#include "operations/release_update.h"
#include "operations/server_transport.h"
#include "transport/paced_transport.h"

namespace valmorine {

PreloadOutcome preload_announced_release(Installer& installer, const Config& config, Transport& transport,
                                         const PublishedRelease* verified_live, const CancelPredicate& cancelled,
                                         const ProgressCallback& progress) {
    PreloadOutcome outcome;
    // A test channel installs the announcement itself; a share of 0 is the player's no.
    if (config.preload_share == 0 || config.channel == Channel::test) return outcome;
    const Release installed = installer.load_installed();
    // The installed sequence is the floor for a live release fetched here; one handed in by the
    // caller is used as it is.
    const PublishedRelease live =
        verified_live != nullptr ? *verified_live : fetch_release_from(installer, transport, installed.sequence);
    // The whole manifest text is compared, not just the sequence. The second test refuses an
    // installation whose transaction is still pending, since its files may belong to either
    // release.
    if (installed.text != live.release.text || path_exists(join_fixed(installer.state_folder(), active_name))) {
        throw Error("Prechargement impossible : installer d'abord la release en ligne");
    }
    // The lowest sequence accepted for an announcement: with live release 41 it is 42. At
    // max_sequence the value stays put, because adding one could go past the permitted range.
    const std::uint64_t above_live =
        live.release.sequence == max_sequence ? max_sequence : live.release.sequence + 1;
    std::string refusal;
    const auto announced = fetch_announced_release(installer, transport, above_live, refusal);
    if (!announced) {
        // Runs for a missing and for a refused announcement alike, before the throw; a non-empty
        // refusal is what tells the two apart.
        installer.remove_stale_stages(live.release);
        if (!refusal.empty()) throw Error("Annonce refusee : " + refusal);
        return outcome;
    }
    // Only the staging goes through the paced transport; the small manifest fetches above use the
    // line directly.
    PacedTransport paced(transport, config.preload_share);
    const Installer::Preloaded staged = installer.preload(announced->release, announced->signature, above_live,
                                                          live.release, paced, cancelled, progress);
    outcome.sequence = announced->release.sequence;
    outcome.label = announced->release.label;
    outcome.total = staged.total;
    outcome.transferred = staged.transferred;
    return outcome;
}

PreloadOutcome preload_installation(const std::filesystem::path& installation, const Config& config,
                                    const PublishedRelease* live, const CancelPredicate& cancelled,
                                    const ProgressCallback& progress) {
    validate_config(config);
    Installer installer(installation, config.public_key, config.previous_key);
    WinTransport transport = update_server_transport(config);
    // A preload stopped while the server holds an answer ends within one short wait.
    transport.stop_when(cancelled);
    return preload_announced_release(installer, config, transport, live, cancelled, progress);
}

}  // namespace valmorine
