// The announced release: "next.rpm" and "next.sig", which the publishing tool writes for a
// release staged ahead of going live. A test-channel installation installs it; a player's
// patcher preloads its files. A normal patcher never installs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "formats/config_text.h"
#include "operations/release_update.h"

namespace valmorine {

class Installer;
struct Transport;

// The announcement, verified as a release this patcher may install: its signature with the
// trusted key, its format, a patcher version this one reaches, a sequence of at least
// `lowest_sequence`. Nothing when the server publishes none (404, `refusal` left empty) or when
// it fails any of that (`refusal` says why): a refused announcement is never installed or
// staged.
std::optional<PublishedRelease> fetch_announced_release(const Installer& installer, Transport& transport,
                                                        std::uint64_t lowest_sequence, std::string& refusal);

// The release the installation follows. The live channel: the live release, at least
// `lowest_sequence`. The test channel: the announcement when one verifies above the live
// release and at `lowest_sequence` or above, else the live release as on the live channel.
PublishedRelease fetch_channel_release(const Installer& installer, Transport& transport, Channel channel,
                                       std::uint64_t lowest_sequence);

}  // namespace valmorine
