// The steps that the window's workers run besides the update itself: the manifest fetched in up
// to three attempts, the probe for a newer patcher, the launcher content. Plain operations on a
// transport; the threads and the window messages are the window's.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "formats/launcher_content.h"
#include "formats/self_descriptor.h"
#include "operations/release_update.h"

namespace valmorine {

inline constexpr int manifest_attempts = 3;
inline constexpr std::chrono::milliseconds manifest_retry_wait{300};

// The release of the installation's channel (fetch_channel_release), tried again after an
// Error (HttpError and SessionsActive included) 300 ms later, at most three times in all; a
// cancellation stops the retries.
PublishedRelease fetch_published_release_with_retries(const Installer& installer, Transport& transport,
                                                      const CancelPredicate& cancelled, Channel channel);

// The retry rule alone, around any fetch: `wait` is the pause between attempts.
PublishedRelease with_manifest_retries(const std::function<PublishedRelease()>& attempt,
                                       const CancelPredicate& cancelled,
                                       const std::function<void(std::chrono::milliseconds)>& wait);

// The published patcher descriptor ("self.rpm" and "self.sig"), verified, whatever its version;
// nothing when the server has none (404). One signed with the previous key (after a key change)
// passes only when it offers nothing newer than this patcher.
std::optional<SelfDescriptor> probe_self_update(Transport& transport, std::string_view trusted_key,
                                                std::string_view previous_key);

// Fetches "launcher.txt" and applies it to `texts`; throws at the first failure, keeping what
// earlier lines applied. The community link must pass the URL policy with development off.
void apply_published_launcher_content(Transport& transport, LauncherTexts& texts);

// The texts the window shows before any launcher content is applied.
LauncherTexts initial_launcher_texts(const std::string& configured_website);

}  // namespace valmorine
