#include "config_export.h"

#include <string_view>

#include "core/error.h"

namespace valmorine::builder {
namespace {

bool origin_allowed(std::string_view url, bool development) {
    if (url.find_first_of(" \t\\\"'<>") != std::string_view::npos) return false;
    const auto host_of = [&](std::string_view rest) {
        return rest.substr(0, rest.find_first_of(":/?#"));
    };
    if (url.substr(0, 8) == "https://") {
        const std::string_view rest = url.substr(8);
        const std::string_view host = host_of(rest);
        return !host.empty() && rest.substr(0, rest.find('/')).find('@') == std::string_view::npos &&
               url.find_first_of("?#") == std::string_view::npos;
    }
    if (development && url.substr(0, 7) == "http://") {
        const std::string_view host = host_of(url.substr(7));
        return (host == "localhost" || host == "127.0.0.1") &&
               url.find_first_of("?#@") == std::string_view::npos;
    }
    return false;
}

}  // namespace

std::string config_file_text(const ExportedConfig& config) {
    const std::string fields[] = {config.url, config.public_key, config.website,
                                  config.auth_host.value_or("")};
    for (const std::string& field : fields) {
        if (field.find_first_of("\r\n") != std::string::npos) throw Error("Parametre invalide");
    }
    if (config.url.empty() || config.public_key.empty()) {
        throw Error("Serveur non configure : exporter valmorine.ini depuis le Builder ou ouvrir Parametres");
    }
    if (!origin_allowed(config.url, config.development)) {
        throw Error("Seule une origine HTTPS approuvee est autorisee");
    }
    if (config.public_key.size() != 128 ||
        config.public_key.find_first_not_of("0123456789abcdef") != std::string::npos) {
        throw Error("Cle publique P-256 requise : 128 caracteres hexadecimaux");
    }
    if (!config.website.empty() && !origin_allowed(config.website, config.development)) {
        throw Error("Seule une origine HTTPS approuvee est autorisee");
    }
    if (!config.development && !config.server_authorization) {
        throw Error("Validation serveur requise pour jouer en mode public ; configurer le service auth dans le Builder");
    }
    if (config.server_authorization) {
        const bool bad_host = config.auth_host &&
                              (config.auth_host->empty() || config.auth_host->size() > 255 ||
                               config.auth_host->find_first_of("\r\n\t /=\\") != std::string::npos);
        if (bad_host || config.auth_port < 1 || config.auth_port > 65535) {
            throw Error("Adresse et port du serveur auth invalides");
        }
    }
    std::string text = "[connection]\n";
    text += "url=" + config.url + "\n";
    text += "public_key=" + config.public_key + "\n";
    text += std::string("development=") + (config.development ? "1" : "0") + "\n";
    text += "website=" + config.website + "\n";
    if (config.auth_host) text += "auth_host=" + *config.auth_host + "\n";
    text += "auth_port=" + std::to_string(config.auth_port) + "\n";
    text += std::string("server_authorization=") + (config.server_authorization ? "1" : "0") + "\n";
    return text;
}

}  // namespace valmorine::builder
