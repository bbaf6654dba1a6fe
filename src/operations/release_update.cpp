#include "operations/release_update.h"

#include <utility>

#include "formats/signed_release.h"
#include "install/installer.h"
#include "release/installed_state.h"
#include "state/install_lock.h"
#include "state/session_lock.h"
#include "transport/win_transport.h"

namespace valmorine {

void settle_interrupted_update(Installer& installer) {
    InstallLock lock(installer.root());
    if (!sessions_active(installer.root())) installer.recover_locked();
}

PublishedRelease fetch_release_from(Transport& transport, std::string_view trusted_key,
                                    std::uint64_t lowest_sequence) {
    std::string text = transport.fetch_metadata("manifest.rpm", manifest_limit);
    PublishedRelease published;
    published.signature = transport.fetch_metadata("manifest.sig", signature_bytes);
    published.release = verify_release(std::move(text), published.signature, trusted_key, lowest_sequence);
    return published;
}

PublishedRelease fetch_published_release(const Installer& installer, Transport& transport) {
    return fetch_release_from(transport, installer.trusted_key(), installer.load_installed().sequence);
}

bool release_installed(const Installer& installer, const Release& release) {
    return installer.load_installed().text == release.text &&
           installation_matches(installer.root(), release);
}

UpdateOutcome update_installation(Installer& installer, Transport& transport,
                                  const CancelPredicate& cancelled) {
    const PublishedRelease published = fetch_published_release(installer, transport);
    UpdateOutcome outcome;
    outcome.sequence = published.release.sequence;
    if (!release_installed(installer, published.release)) {
        // The last progress record tells what came over the network.
        installer.install(published.release, published.signature, transport, cancelled,
                          [&](const Progress& progress) { outcome.transferred = progress.transferred; });
    }
    return outcome;
}

UpdateOutcome run_headless_update(const std::filesystem::path& installation, const Config& config) {
    validate_config(config);
    Installer installer(installation, config.public_key);
    settle_interrupted_update(installer);
    WinTransport transport(config.url, origin_mode(config.development));
    // Nothing stops a headless run but a failure.
    return update_installation(installer, transport, [] { return false; });
}

}  // namespace valmorine
