#include "app/headless.h"

#include <exception>

#include "app/result_files.h"
#include "core/error.h"
#include "core/install_lock.h"
#include "core/session_lock.h"
#include "launch/game_launch.h"
#include "release/installed_state.h"
#include "transport/win_transport.h"

namespace valmorine {
namespace {

// Fetches and verifies the published release; installs it when the installation differs.
// Returns the verified release's sequence and the bytes received for it.
std::pair<std::uint64_t, std::uint64_t> update_installation(Installer& installer, Transport& transport) {
    std::string text = transport.fetch_metadata("manifest.rpm", manifest_limit);
    const std::string signature = transport.fetch_metadata("manifest.sig", 64);
    const Release release = verify_release(std::move(text), signature, installer.trusted_key(),
                                           installer.load_installed().sequence);

    const Release installed = installer.load_installed();
    const bool needed = installed.text != release.text || !installation_matches(installer.root(), release);
    std::uint64_t transferred = 0;
    if (needed) {
        // Nothing stops a headless run but a failure; the last record tells what came over
        // the network.
        installer.install(release, signature, transport, [] { return false; },
                          [&](const Progress& progress) { transferred = progress.transferred; });
    }
    return {release.sequence, transferred};
}

int run_operation(Mode mode, const std::filesystem::path& installation, const Config& config) {
    validate_config(config);
    Installer installer(installation, config.public_key);
    {
        // A transaction an earlier run left behind is settled first, unless games run: their
        // files are in use, and the transaction itself will defer.
        InstallLock lock(installation);
        if (!sessions_active(installation)) installer.recover_locked();
    }
    WinTransport transport(config.url, config.development);

    if (mode == Mode::self_update_only) {
        throw Error("Auto-mise a jour sans fenetre indisponible dans cette version");
    }
    const auto [sequence, transferred] = update_installation(installer, transport);
    write_result(installation, sequence, transferred);
    if (mode == Mode::validate_game_startup) {
        // The game's own exit code becomes the patcher's.
        return static_cast<int>(launch_game(installation, config.public_key, SW_SHOWNORMAL, true));
    }
    return 0;
}

}  // namespace

int run_headless(Mode mode, const std::filesystem::path& installation, const Config& config) {
    try {
        return run_operation(mode, installation, config);
    } catch (const SessionsActive& deferred) {
        write_operation_error(installation, exception_text(deferred));
        return 2;
    } catch (const std::exception& failure) {
        write_operation_error(installation, exception_text(failure));
        return 1;
    }
}

}  // namespace valmorine
