// The preload: a player's patcher downloading an announced release ("next.rpm", staged by the
// operator ahead of go-live) while the live release is installed, so that the update at
// go-live finds every file staged and only swaps. The headless "--preload-only" mode runs it
// on the main thread; the window runs it on its own thread while otherwise idle.
//
// It touches no installed file and takes neither the installation lock nor the session lock,
// so games start and play meanwhile; it holds the staging lock, gives way to an update that
// asks for it, and takes a share of the line (Config::preload_share) so the game stays
// playable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "core/progress.h"
#include "operations/release_update.h"

namespace valmorine {

class Installer;
struct Transport;

struct PreloadOutcome {
    std::uint64_t sequence = 0;     // the announced release staged; 0 when none is announced
    std::string label;              // its label
    std::uint64_t total = 0;        // what its update needs beyond the installed files
    std::uint64_t transferred = 0;  // bytes received for it in this run
};

// Throws "Prechargement impossible : installer d'abord la release en ligne" unless the
// installation is the live release, and "Annonce refusee : " with the reason when the
// announcement fails its checks (its signature, a sequence above the installed and the live
// ones, a patcher version this one reaches): nothing is staged then. Without an announcement,
// it only removes the staging folders of releases other than the live one.
// `live` is the live release as a verification has just fetched and verified it, or null to
// fetch it here.
PreloadOutcome preload_announced_release(Installer& installer, const Config& config, Transport& transport,
                                         const PublishedRelease* live, const CancelPredicate& cancelled,
                                         const ProgressCallback& progress);

// The whole preload of the installation with this configuration: the configuration validated,
// the installation's own Installer and transport. The window's preload thread and the headless
// mode both run it.
PreloadOutcome preload_installation(const std::filesystem::path& installation, const Config& config,
                                    const PublishedRelease* live, const CancelPredicate& cancelled,
                                    const ProgressCallback& progress);

}  // namespace valmorine
