#include "config_export.h"

#include "build_settings.h"
#include "core/error.h"
#include "formats/config_text.h"
#include "formats/url_policy.h"

#include <utility>

namespace valmorine::builder {

std::string config_file_text(const ExportedConfig& exported) {
    Config config;
    config.url = exported.url;
    // The patcher's record always carries its compiled key, whatever the file says: a
    // well-formed stand-in lets its checks run when the operator names none.
    config.public_key = exported.public_key.value_or(std::string(128, '0'));
    config.website = exported.website;
    config.auth_host = exported.auth_host.value_or("");
    config.auth_port = exported.auth_port;
    config.server_authorization = exported.server_authorization;
    config.development = exported.development;
    config.channel = exported.test_channel ? Channel::test : Channel::live;

    // Each address alone first, so that a refusal names the option at fault.
    for (const auto& [option, value] : {std::pair{"--url", &config.url}, {"--website", &config.website}}) {
        if (value->empty()) continue;
        try {
            approved_origin(*value, origin_mode(config.development));
        } catch (const std::exception& failure) {
            throw Error(std::string(option) + " \"" + *value + "\" refuse : " + failure.what() +
                        " ; attendu une adresse https://HOTE/CHEMIN/" +
                        (config.development ? " (ou http://127.0.0.1:PORT/ en developpement)" : ""));
        }
    }
    // The patcher's own checks, in its order, with the portable form of its URL policy: what
    // passes here passes the patcher's validation when it loads the file.
    check_server_settings(
        config, [](std::string_view url, bool development) { approved_origin(url, origin_mode(development)); }, {});
    // The patcher would refuse these only when a game starts; the operator learns it now.
    // Without --auth-host the patcher keeps its compiled address, which its build has checked.
    Config auth = config;
    if (!exported.auth_host) auth.auth_host = build::default_auth_host;
    check_auth_settings(auth);
    check_single_line_values(config);

    std::string text = "[connection]\n";
    for (const auto& [key, value] : config_lines(config)) {
        // Without --auth-host the line is left out, so that the patcher keeps its compiled one.
        if (key == "auth_host" && !exported.auth_host) continue;
        // The patcher ignores a public_key line: the file names no key rather than one that
        // looks trusted and is not.
        if (key == "public_key") continue;
        text += key + "=" + value + "\n";
    }
    return text;
}

}  // namespace valmorine::builder
