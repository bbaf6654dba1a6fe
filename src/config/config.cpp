#include "config/config.h"

#include "build_settings.h"
#include "core/error.h"
#include "core/numbers.h"
#include "core/state_folder.h"
#include "files/durable_files.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "release/manifest.h"
#include "transport/win_transport.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {
constexpr std::uint32_t config_file_limit = 8192;
}

Config default_config() {
    Config config;
    config.url = "http://127.0.0.1:8787/";
    config.public_key = build::trusted_key;
    config.auth_host = build::default_auth_host;
    return config;
}

void apply_config_text(Config& config, std::string_view text) {
    for (std::string_view line : split_fields(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t equals = line.find('=');
        if (line.empty() || equals == std::string_view::npos) continue;  // "[connection]" too
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "url") config.url = value;
        else if (key == "website") config.website = value;
        else if (key == "development") config.development = value == "1";
        else if (key == "auth_host") config.auth_host = value;
        else if (key == "auth_port") config.auth_port = stoul32(value);
        else if (key == "server_authorization") config.server_authorization = value == "1";
        // "public_key" is accepted and ignored: the compiled trusted key cannot be replaced.
    }
}

Config load_config(const fs::path& installation) {
    Config config = default_config();
    const fs::path settings = state_file_path(installation, "settings.ini");
    const fs::path chosen = path_exists(settings) ? settings : join_under(installation, "valmorine.ini");
    if (!path_exists(chosen)) return config;
    apply_config_text(config, read_bounded(chosen, config_file_limit));
    return config;
}

void validate_config(const Config& config) {
    if (config.url.empty() || config.public_key.empty()) {
        throw Error("Serveur non configure : exporter valmorine.ini depuis le Builder ou ouvrir Parametres");
    }
    WinTransport(config.url, config.development);
    if (config.public_key.size() != 128 ||
        config.public_key.find_first_not_of("0123456789abcdef") != std::string::npos) {
        throw Error("Cle publique P-256 requise : 128 caracteres hexadecimaux");
    }
    if (config.public_key != build::trusted_key) {
        throw Error("La cle de confiance compilee ne peut pas etre remplacee");
    }
    if (!config.website.empty()) WinTransport(config.website, config.development);
}

void validate_auth_config(const Config& config) {
    if (!config.server_authorization) {
        if (config.development) return;  // local play without tickets
        throw Error("Validation serveur requise pour jouer en mode public ; configurer le service auth dans le Builder");
    }
    const bool host_usable = !config.auth_host.empty() && config.auth_host.size() <= 255 &&
                             config.auth_host.find_first_of("\r\n\t /=\\") == std::string::npos;
    if (!host_usable || config.auth_port < 1 || config.auth_port > 65535) {
        throw Error("Adresse et port du serveur auth invalides");
    }
}

std::string config_text(const Config& config) {
    std::string text = "[connection]\n";
    text += "url=" + config.url + "\n";
    text += "public_key=" + config.public_key + "\n";
    text += std::string("development=") + (config.development ? "1" : "0") + "\n";
    text += "website=" + config.website + "\n";
    text += "auth_host=" + config.auth_host + "\n";
    text += "auth_port=" + std::to_string(config.auth_port) + "\n";
    text += std::string("server_authorization=") + (config.server_authorization ? "1" : "0") + "\n";
    return text;
}

void save_config(const Config& config, const fs::path& installation) {
    validate_config(config);
    for (const std::string* value : {&config.url, &config.public_key, &config.website, &config.auth_host}) {
        if (value->find_first_of("\r\n") != std::string::npos) throw Error("Parametre invalide");
    }
    const fs::path next = state_file_path(installation, "settings.next");
    write_durable(next, config_text(config));
    replace_durable(next, state_file_path(installation, "settings.ini"));
}

}  // namespace valmorine
