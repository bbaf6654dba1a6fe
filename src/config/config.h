// The patcher's configuration: one file, "valmorine.ini" beside the game or
// ".valmorine/settings.ini" written by the settings dialog, never both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace valmorine {

struct Config {
    std::string url;
    std::string public_key;
    std::string website;
    std::string auth_host;
    std::uint32_t auth_port = 11000;
    bool server_authorization = true;
    bool development = true;
};

// The compiled trusted key and the other build-time defaults.
Config default_config();

// Applies the lines of a configuration file to the record (no validation).
void apply_config_text(Config& config, std::string_view text);

// The defaults, then settings.ini if it exists, else valmorine.ini if it exists.
Config load_config(const std::filesystem::path& installation);

// The update server settings: url, public key, website.
void validate_config(const Config& config);

// The authentication service settings, before a game is started.
void validate_auth_config(const Config& config);

// The text that save_config writes.
std::string config_text(const Config& config);

// Validates, then replaces ".valmorine/settings.ini" all-or-nothing.
void save_config(const Config& config, const std::filesystem::path& installation);

}  // namespace valmorine
