/*
 * Brings an installation to a published release. Fetching yields a verified manifest together with
 * its signature, and both travel on to the installer, which is called only if the installed text
 * or a file differs. The headless run first settles an interrupted transaction, then fetches and
 * installs in one go. The window fetches during its verification and later passes the release to
 * update_to_release, which does not fetch the manifest again.
 */
#include "operations/release_update.h"

#include <utility>

#include "formats/signed_release.h"
#include "install/installer.h"
#include "operations/announced_release.h"
#include "operations/server_transport.h"
#include "release/installed_state.h"
#include "state/install_lock.h"
#include "state/session_lock.h"

namespace valmorine {

void settle_interrupted_update(Installer& installer) {
    // Taken before the session check and kept through the recovery, so both happen under the same
    // hold of the lock.
    InstallLock lock(installer.root());
    if (!sessions_active(installer.root())) installer.recover_locked();
}

PublishedRelease fetch_release_from(const Installer& installer, Transport& transport, std::uint64_t lowest_sequence) {
    std::string text = transport.fetch_metadata("manifest.rpm", manifest_limit);
    PublishedRelease published;
    // The signature is kept in the result because a later install needs it along with the release.
    published.signature = transport.fetch_metadata("manifest.sig", signature_bytes);
    published.release = installer.verify_published(std::move(text), published.signature, lowest_sequence);
    return published;
}

PublishedRelease fetch_published_release(const Installer& installer, Transport& transport) {
    // With sequence 12 installed, a published 12 is still accepted, which lets damaged files of
    // the same release be repaired, while 11 is refused.
    return fetch_release_from(installer, transport, installer.load_installed().sequence);
}

bool release_installed(const Installer& installer, const Release& release) {
    // The text comparison comes first and spares the check of the files when the releases differ.
    // The same text with a changed file still answers false, so that install_when_needed repairs
    // it.
    return installer.load_installed().text == release.text && installation_matches(installer.root(), release);
}

void install_when_needed(Installer& installer, const Release& release, std::string_view signature, Transport& transport,
                         const CancelPredicate& cancelled, const ProgressCallback& progress) {
    if (!release_installed(installer, release)) installer.install(release, signature, transport, cancelled, progress);
}

void update_to_release(Installer& installer, const Config& config, const Release& release, std::string_view signature,
                       const CancelPredicate& cancelled, const ProgressCallback& progress) {
    // Held across both the comparison and the installation, so the answer of release_installed is
    // acted on under the same lock.
    InstallLock lock(installer.root());
    WinTransport transport = update_server_transport(config);
    install_when_needed(installer, release, signature, transport, cancelled, progress);
}

UpdateOutcome update_installation(Installer& installer, Transport& transport, const CancelPredicate& cancelled,
                                  Channel channel) {
    const PublishedRelease published =
        fetch_channel_release(installer, transport, channel, installer.load_installed().sequence);
    UpdateOutcome outcome;
    // Set before installing, so it is reported even when nothing needs to be done; transferred
    // then stays 0 because the callback is never called. Each record replaces the previous value
    // instead of adding to it: 100, 250, then 400 gives 400.
    outcome.sequence = published.release.sequence;
    // The last progress record tells what came over the network.
    install_when_needed(installer, published.release, published.signature, transport, cancelled,
                        [&](const Progress& progress) { outcome.transferred = progress.transferred; });
    return outcome;
}

UpdateOutcome run_headless_update(const std::filesystem::path& installation, const Config& config) {
    validate_config(config);
    Installer installer(installation, config.public_key, config.previous_key);
    // Comes before the update reads the installed sequence, so that the floor for the fetch is
    // taken after any recovery.
    settle_interrupted_update(installer);
    WinTransport transport = update_server_transport(config);
    // Nothing stops a headless run but a failure.
    return update_installation(installer, transport, [] { return false; }, config.channel);
}

}  // namespace valmorine
