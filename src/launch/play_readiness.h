// Whether a release can start the game, and whether its client is the protected engine.
#pragma once

#include <filesystem>
#include <string_view>

#include "formats/manifest.h"

namespace valmorine {

// The release holds the client's start-up set (paths compared folded to lower case).
bool release_ready_for_play(const Release& release);

// The first entry that is the client executable at the top of the installation, or null.
const FileEntry* find_client_entry(const Release& release);

// The bytes of resource 40003 are the engine build marker: exactly 4 bytes holding 1.
bool engine_marker_accepted(std::string_view resource);

// The start-up set, the authentication settings, then the build marker of the client image
// (read without running it). Throws Error.
void check_play_readiness(const std::filesystem::path& installation, const Release& release);

}  // namespace valmorine
