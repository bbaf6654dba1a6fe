/*
 * Turns a configured URL into the origin that requests may go to, or throws. The bytes are checked
 * against an alphabet, the URL is split into scheme, host, port and path, and the parts are then
 * admitted according to the mode. Splitting alone approves nothing: a caller that uses it directly
 * must still pass the parts on to admission.
 */
#include "formats/url_policy.h"

#include "core/ascii.h"
#include "core/error.h"

namespace valmorine {
namespace {

// "@", "?", "#", "%" and brackets are absent, so a URL with user information, a query, a fragment
// or an IPv6 literal is refused before it is split.
constexpr std::string_view url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/";

[[noreturn]] void throw_split_error(std::uint32_t code) { throw Error("Erreur HTTPS/TLS: " + std::to_string(code)); }

std::uint16_t port_number(std::string_view text) {
    // Five digits reach at most 99999, so the sum cannot overflow 32 bits and the range test after
    // the loop is enough.
    if (text.size() > 5) throw_split_error(url_error_invalid);
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') throw_split_error(url_error_invalid);
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) throw_split_error(url_error_invalid);
    return static_cast<std::uint16_t>(value);
}

}  // namespace

void check_url_bytes(std::string_view url) {
    if (url.empty() || url.find_first_not_of(url_alphabet) != std::string_view::npos) {
        throw Error("URL approuvee absente ou invalide");
    }
}

UrlParts split_url(std::string_view url) {
    UrlParts parts;
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) throw_split_error(url_error_bad_scheme);
    const std::string scheme = ascii_lower(url.substr(0, colon));
    if (scheme == "https") {
        parts.scheme = UrlParts::Scheme::https;
        parts.port = 443;
    } else if (scheme == "http") {
        parts.scheme = UrlParts::Scheme::http;
        parts.port = 80;
    } else {
        throw_split_error(url_error_bad_scheme);
    }
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) throw_split_error(url_error_invalid);
    rest.remove_prefix(2);
    if (rest.empty()) throw_split_error(url_error_invalid);

    const std::size_t slash = rest.find('/');
    // With no slash the authority is all that remains and the path stays as it was. Cutting here
    // first keeps a colon in the path from being taken for a port.
    const std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) parts.path = rest.substr(slash);
    const std::size_t port_colon = authority.find(':');
    parts.host = authority.substr(0, port_colon);
    // "host:" keeps the scheme's port.
    if (port_colon != std::string_view::npos && port_colon + 1 < authority.size()) {
        parts.port = port_number(authority.substr(port_colon + 1));
    }
    return parts;
}

ApprovedOrigin admit_origin(const UrlParts& parts, OriginMode mode) {
    const bool https = parts.scheme == UrlParts::Scheme::https;
    // Plain HTTP only for a server on this machine, and only while developing.
    const bool loopback_http = mode == OriginMode::development && parts.scheme == UrlParts::Scheme::http &&
                               (parts.host == "localhost" || parts.host == "127.0.0.1");
    const bool bare_origin = !parts.host.empty() && !parts.has_user_info && !parts.has_extra_info;
    if (!(https || loopback_http) || !bare_origin) {
        throw Error("Seule une origine HTTPS approuvee est autorisee");
    }
    ApprovedOrigin origin;
    origin.secure = https;
    origin.host = parts.host;
    origin.port = parts.port;
    origin.base_path = parts.path;
    // The base path leaves here ending in a slash: an empty one becomes "/", and "/game" becomes
    // "/game/".
    if (origin.base_path.empty() || origin.base_path.back() != '/') origin.base_path += '/';
    return origin;
}

ApprovedOrigin approved_origin(std::string_view url, OriginMode mode) {
    check_url_bytes(url);
    return admit_origin(split_url(url), mode);
}

}  // namespace valmorine
