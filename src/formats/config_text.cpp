/*
 * Turns the connection settings into "key=value" text and back, and checks their values before
 * use. Reading applies lines onto an existing record, so a key absent from the text keeps the
 * value the record had, and no URL, key or host is judged there. The checks are separate functions
 * that throw an Error at the first rule broken; callers run the ones their next step depends on.
 * Writing builds the ordered pairs first and then joins them into text.
 */
#include "formats/config_text.h"

#include "core/error.h"
#include "core/numbers.h"
#include "formats/canonical_number.h"
#include "formats/manifest.h"

namespace valmorine {

namespace {

// Out-of-range and non-canonical numbers both end in `fallback`, which the caller sets to the
// share already in the record: with 50 there, "150" and "050" both leave 50.
unsigned preload_share_of(std::string_view value, unsigned fallback) {
    try {
        return static_cast<unsigned>(parse_canonical_number(value, 100));
    } catch (const Error&) {
        return fallback;  // a share the player mistyped must not stop the patcher
    }
}

}  // namespace

void apply_config_text(Config& config, std::string_view text) {
    for (std::string_view line : split_fields(text, '\n')) {
        // Splitting on the line feed leaves the carriage return of a CRLF file at the end of the
        // value, where "1\r" would no longer equal "1".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only the first equals sign splits, so a value may hold more of them: "url=a?b=c" gives
        // "a?b=c". Nothing is trimmed, so "url =a" has the key "url " and matches no branch. When
        // a key is repeated, the last line wins.
        const std::size_t equals = line.find('=');
        if (line.empty() || equals == std::string_view::npos) continue;  // "[connection]" too
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "url")
            config.url = value;
        else if (key == "website")
            config.website = value;
        else if (key == "development")
            config.development = value == "1";
        else if (key == "auth_host")
            config.auth_host = value;
        else if (key == "auth_port")
            config.auth_port = stoul32(value);
        else if (key == "server_authorization")
            config.server_authorization = value == "1";
        else if (key == "channel")
            config.channel = value == "test" ? Channel::test : Channel::live;
        else if (key == "preload_share")
            config.preload_share = preload_share_of(value, config.preload_share);
        // "public_key" is accepted and ignored: the compiled trusted key cannot be replaced.
    }
}

std::vector<std::pair<std::string, std::string>> config_lines(const Config& config) {
    std::vector<std::pair<std::string, std::string>> lines = {
        {"url", config.url},
        {"public_key", config.public_key},
        {"development", config.development ? "1" : "0"},
        {"website", config.website},
        {"auth_host", config.auth_host},
        {"auth_port", std::to_string(config.auth_port)},
        {"server_authorization", config.server_authorization ? "1" : "0"},
    };
    // Reading back text without this line leaves the channel untouched, so live is restored only
    // into a record that starts live, as a new Config does.
    if (config.channel == Channel::test) lines.emplace_back("channel", "test");
    if (config.preload_share != default_preload_share) {
        lines.emplace_back("preload_share", std::to_string(config.preload_share));
    }
    return lines;
}

// Values are written unescaped; check_single_line_values has to hold for each pair to stay on its
// own line.
std::string config_text(const Config& config) {
    std::string text = "[connection]\n";
    for (const auto& [key, value] : config_lines(config)) text += key + "=" + value + "\n";
    return text;
}

void check_server_settings(const Config& config, const OriginCheck& check_origin, std::string_view compiled_key) {
    if (config.url.empty() || config.public_key.empty()) {
        throw Error("Serveur non configure : exporter valmorine.ini depuis le Builder ou ouvrir Parametres");
    }
    check_origin(config.url, config.development);
    // Lowercase only, because the comparison with the compiled key below is textual: the same key
    // in uppercase would differ.
    if (config.public_key.size() != 128 ||
        config.public_key.find_first_not_of("0123456789abcdef") != std::string::npos) {
        throw Error("Cle publique P-256 requise : 128 caracteres hexadecimaux");
    }
    // An empty `compiled_key` skips the comparison, leaving only the form of the key checked.
    if (!compiled_key.empty() && config.public_key != compiled_key) {
        throw Error("La cle de confiance compilee ne peut pas etre remplacee");
    }
    if (!config.website.empty()) check_origin(config.website, config.development);
}

void check_auth_settings(const Config& config) {
    if (!config.server_authorization) {
        if (config.development) return;  // local play without tickets
        throw Error(
            "Validation serveur requise pour jouer en mode public ; configurer le service auth dans le Builder");
    }
    // The port is held in 32 bits, so a number such as 70000 can get this far and is refused here,
    // as is 0.
    const bool host_usable = !config.auth_host.empty() && config.auth_host.size() <= 255 &&
                             config.auth_host.find_first_of("\r\n\t /=\\") == std::string::npos;
    if (!host_usable || config.auth_port < 1 || config.auth_port > 65535) {
        throw Error("Adresse et port du serveur auth invalides");
    }
}

void check_single_line_values(const Config& config) {
    for (const std::string* value : {&config.url, &config.public_key, &config.website, &config.auth_host}) {
        if (value->find_first_of("\r\n") != std::string::npos) throw Error("Parametre invalide");
    }
}

}  // namespace valmorine
