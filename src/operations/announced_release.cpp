/*
 * Chooses the release an installation follows, with the live release as the fallback for a test
 * channel. An announcement that cannot be used becomes an empty result plus a reason, whereas a
 * failure of the live release reaches the caller as an exception.
 */
#include "operations/announced_release.h"

#include <algorithm>
#include <utility>

#include "core/error.h"
#include "formats/limits.h"
#include "install/best_effort.h"
#include "install/installer.h"
#include "transport/transport.h"

namespace valmorine {

std::optional<PublishedRelease> fetch_announced_release(const Installer& installer, Transport& transport,
                                                        std::uint64_t lowest_sequence, std::string& refusal) {
    refusal.clear();
    try {
        std::string text = transport.fetch_metadata("next.rpm", manifest_limit);
        PublishedRelease announced;
        announced.signature = transport.fetch_metadata("next.sig", signature_bytes);
        announced.release = installer.verify_published(std::move(text), announced.signature, lowest_sequence);
        return announced;
    } catch (const HttpError& failure) {
        // A 404 leaves the reason empty, which is how the caller tells "none published" from
        // "refused".
        if (failure.status() != 404) refusal = failure.what();
    } catch (const Error& failure) {
        refusal = failure.what();
    }
    return std::nullopt;
}

PublishedRelease fetch_channel_release(const Installer& installer, Transport& transport, Channel channel,
                                       std::uint64_t lowest_sequence) {
    if (channel == Channel::live) return fetch_release_from(installer, transport, lowest_sequence);
    // The live release first, whatever its sequence: an installation that took the announcement
    // is above it until the announcement goes live.
    PublishedRelease live = fetch_release_from(installer, transport, 0);
    // With the live release at 41 and a lowest sequence of 40, the announcement needs at least 42;
    // at max_sequence the floor stays there rather than pass it.
    const std::uint64_t above_live = live.release.sequence == max_sequence ? max_sequence : live.release.sequence + 1;
    std::string refusal;
    if (auto announced =
            fetch_announced_release(installer, transport, std::max(lowest_sequence, above_live), refusal)) {
        return std::move(*announced);
    }
    if (!refusal.empty()) log_quietly(installer.root(), "Annonce (next.rpm) refusee : " + refusal);
    // The live release was fetched with a floor of 0, so it is verified again with the caller's
    // floor before it is returned.
    live.release = installer.verify_published(std::move(live.release.text), live.signature, lowest_sequence);
    return live;
}

}  // namespace valmorine
