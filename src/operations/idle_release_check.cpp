/*
 * Compares the published release with the one already known, while holding the installation lock,
 * and hands back the new one only if they differ. The caller's extra work then runs on the same
 * transport.
 */
#include "operations/idle_release_check.h"

#include "install/installer.h"
#include "operations/server_transport.h"
#include "operations/shared_installer.h"
#include "state/install_lock.h"

namespace valmorine {

bool IdleReleaseCheck::take_due(Clock::time_point now) {
    if (!due_ || now < *due_) return false;
    due_.reset();
    return true;
}

IdleLook look_for_new_release(SharedInstaller& installer, const std::filesystem::path& installation,
                              const Config& config, std::string_view known_text, const CancelPredicate& cancelled,
                              const std::function<void(Transport&)>& on_idle_look) {
    // Held until return, so the callback below also runs under the lock.
    InstallLock lock(installation);
    validate_config(config);
    const Installer& owner = installer.made(installation, config);
    WinTransport transport = update_server_transport(config);
    transport.stop_when(cancelled);
    IdleLook look;
    PublishedRelease published = fetch_published_release(owner, transport);
    // Compares the whole text, not the sequence, so any difference counts as newer.
    if (published.release.text != known_text) look.newer = std::move(published);
    if (on_idle_look) on_idle_look(transport);
    return look;
}

}  // namespace valmorine
