/*
 * Loads, checks and saves the configuration, joining the file layer to the text format's rules.
 * Loading does not validate, so callers must do that themselves before relying on the values;
 * saving validates the server settings first.
 */
#include "config/config.h"

#include "build_settings.h"
#include "core/error.h"
#include "files/durable_files.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "formats/limits.h"
#include "state/state_folder.h"
#include "transport/win_transport.h"

namespace valmorine {
namespace fs = std::filesystem;

Config default_config() {
    Config config;
    config.url = "http://127.0.0.1:8787/";
    config.public_key = build::trusted_key;
    config.previous_key = build::previous_trusted_key;
    config.auth_host = build::default_auth_host;
    return config;
}

Config load_config(const fs::path& installation) {
    Config config = default_config();
    const fs::path settings = state_file_path(installation, "settings.ini");
    // One file is chosen, not merged: once settings.ini exists, nothing in valmorine.ini is read.
    const fs::path chosen = path_exists(settings) ? settings : join_under(installation, "valmorine.ini");
    if (!path_exists(chosen)) return config;
    apply_config_text(config, read_bounded(chosen, config_file_limit));
    return config;
}

void validate_config(const Config& config) {
    // The URL rule is passed in as a callback, with the development flag selecting the origin
    // mode.
    check_server_settings(
        config, [](std::string_view url, bool development) { approve_url(url, origin_mode(development)); },
        build::trusted_key);
}

void validate_auth_config(const Config& config) { check_auth_settings(config); }

void save_config(const Config& config, const fs::path& installation) {
    // Both checks precede any write, so refused settings leave the disk untouched. The new text
    // goes to a neighbouring file first, so a failed write leaves settings.ini as it was.
    validate_config(config);
    check_single_line_values(config);
    const fs::path next = state_file_path(installation, "settings.next");
    write_durable(next, config_text(config));
    replace_durable(next, state_file_path(installation, "settings.ini"));
}

}  // namespace valmorine
