// The patcher's configuration: one file, "valmorine.ini" beside the game or
// ".valmorine/settings.ini" written by the settings dialog, never both.
#pragma once

#include <filesystem>

#include "formats/config_text.h"

namespace valmorine {

// The compiled trusted key and the other build-time defaults.
Config default_config();

// The defaults, then settings.ini if it exists, else valmorine.ini if it exists.
Config load_config(const std::filesystem::path& installation);

// The update server settings: url, public key, website.
void validate_config(const Config& config);

// The authentication service settings, before a game is started.
void validate_auth_config(const Config& config);

// Validates, then replaces ".valmorine/settings.ini" all-or-nothing.
void save_config(const Config& config, const std::filesystem::path& installation);

}  // namespace valmorine
