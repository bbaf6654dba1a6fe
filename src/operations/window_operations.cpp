/*
 * Small network steps for the window's workers. The manifest fetch is wrapped in a retry rule that
 * takes both the attempt and the pause as functions, so the rule itself knows nothing of
 * transports or threads. The patcher probe and the launcher content are tried once, and their
 * failures go to the caller, except that a missing patcher descriptor is a normal answer.
 */
#include "operations/window_operations.h"

#include <thread>

#include "core/error.h"
#include "formats/limits.h"
#include "install/installer.h"
#include "operations/announced_release.h"
#include "transport/win_transport.h"

namespace valmorine {

PublishedRelease with_manifest_retries(const std::function<PublishedRelease()>& attempt,
                                       const CancelPredicate& cancelled,
                                       const std::function<void(std::chrono::milliseconds)>& wait) {
    // The loop has no end condition because each turn returns, throws or waits. If all three
    // attempts fail there are two pauses, 600 ms in all, and the third error is the one the caller
    // sees.
    for (int number = 1;; ++number) {
        try {
            return attempt();
        } catch (const Error&) {
            // Cancellation is looked at only after a failure: a successful attempt is returned
            // regardless, and a cancellation during the pause still lets the next attempt run.
            // Exceptions that are not an Error are not retried.
            if (cancelled() || number == manifest_attempts) throw;
        }
        wait(manifest_retry_wait);
    }
}

PublishedRelease fetch_published_release_with_retries(const Installer& installer, Transport& transport,
                                                      const CancelPredicate& cancelled, Channel channel) {
    // Read once: a broken installed state fails the verification at once, not after three tries.
    const std::uint64_t lowest = installer.load_installed().sequence;
    return with_manifest_retries([&] { return fetch_channel_release(installer, transport, channel, lowest); },
                                 cancelled,
                                 [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

std::optional<SelfDescriptor> probe_self_update(Transport& transport, std::string_view trusted_key,
                                                std::string_view previous_key) {
    std::string text;
    try {
        text = transport.fetch_metadata("self.rpm", 1024);
    } catch (const HttpError& failure) {
        // Only a 404 for the descriptor itself means that none is published. The signature is
        // fetched outside this try, so a descriptor without its signature is a failure.
        if (failure.status() == 404) return std::nullopt;
        throw;
    }
    const std::string signature = transport.fetch_metadata("self.sig", signature_bytes);
    return parse_published_self_descriptor(text, signature, trusted_key, previous_key);
}

// The link check has no result to return: it refuses an address by letting approve_url throw,
// which also ends the reading of the content.
void apply_published_launcher_content(Transport& transport, LauncherTexts& texts) {
    const std::string text = transport.fetch_metadata("launcher.txt", 4096);
    // The community link: an HTTPS address with an ordinary host.
    apply_launcher_content(text, texts, [](std::string_view address) { approve_url(address, OriginMode::https_only); });
}

LauncherTexts initial_launcher_texts(const std::string& configured_website) {
    // The values are matched by position, so their order must follow the fields of LauncherTexts.
    return {"Les actualit\u00e9s ne sont pas disponibles pour le moment.",
            "Le calendrier n'est pas disponible pour le moment.", "\u00c9tat du jeu non communiqu\u00e9",
            configured_website};
}

}  // namespace valmorine
