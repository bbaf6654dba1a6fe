// The update of an installation to the published release: settle what an earlier run left,
// fetch and verify the signed manifest, compare, and install when the installation differs.
// The headless modes run it on the main thread; the window's update worker installs the release
// its verification found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/progress.h"
#include "formats/manifest.h"

namespace valmorine {

class Installer;
struct Transport;

// A release as the update server publishes it, verified against the trusted key and the
// installed sequence.
struct PublishedRelease {
    Release release;
    std::string signature;  // the 64 raw bytes of "manifest.sig"
};

struct UpdateOutcome {
    std::uint64_t sequence = 0;     // of the verified release
    std::uint64_t transferred = 0;  // bytes received for it
};

// Settles a transaction an earlier run left behind, unless games of the installation run:
// their files are in use, and the next transaction will defer anyway.
void settle_interrupted_update(Installer& installer);

// "manifest.rpm" and "manifest.sig", verified; an older sequence than the installed one is
// refused.
PublishedRelease fetch_published_release(const Installer& installer, Transport& transport);

// The same against a sequence the caller has read: the oldest sequence accepted.
PublishedRelease fetch_release_from(const Installer& installer, Transport& transport, std::uint64_t lowest_sequence);

// Whether installed.rpm names exactly this release and every file matches it.
[[nodiscard]] bool release_installed(const Installer& installer, const Release& release);

// Installs the release unless release_installed says it is in place already.
void install_when_needed(Installer& installer, const Release& release, std::string_view signature, Transport& transport,
                         const CancelPredicate& cancelled, const ProgressCallback& progress);

// The window's update: under the installation lock, installs the verified release when needed.
void update_to_release(Installer& installer, const Config& config, const Release& release, std::string_view signature,
                       const CancelPredicate& cancelled, const ProgressCallback& progress);

// Fetches the release of the channel, verifies and installs it when needed.
UpdateOutcome update_installation(Installer& installer, Transport& transport, const CancelPredicate& cancelled,
                                  Channel channel);

// The whole headless update of the installation with this configuration.
UpdateOutcome run_headless_update(const std::filesystem::path& installation, const Config& config);

}  // namespace valmorine
