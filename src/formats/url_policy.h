// The URL policy: the one origin the patcher may reach. The patcher applies it when it builds
// its transport (with the platform's URL splitter); the publishing tool applies it, with the
// portable splitter below, to what it writes into valmorine.ini and launcher.txt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace valmorine {

// Whether plain HTTP to the loopback names is admitted.
enum class OriginMode { https_only, development };

inline OriginMode origin_mode(bool development) {
    return development ? OriginMode::development : OriginMode::https_only;
}

// A URL split into what the policy looks at.
struct UrlParts {
    enum class Scheme { http, https } scheme = Scheme::https;
    std::string host;
    std::uint16_t port = 0;  // the explicit port, else the scheme's
    std::string path;
    bool has_user_info = false;   // a user name or a password
    bool has_extra_info = false;  // a query or a fragment
};

struct ApprovedOrigin {
    std::string host;
    std::uint16_t port = 443;
    std::string base_path;  // ends with "/"
    bool secure = true;
};

// Non-empty, and every byte among the 68 allowed ("URL approuvee absente ou invalide").
// Percent-encoding, queries, fragments, user information and IPv6 literals all need a byte
// outside the set, so none of them reaches a splitter.
void check_url_bytes(std::string_view url);

// The platform's splitting, for the bytes that check_url_bytes lets through: "http" or "https"
// in any letter case, "//", the host up to the first ":" or "/", a decimal port of at most
// 65535 after the ":" (none keeps the scheme's), then the path. A refusal reads as the
// platform's: "Erreur HTTPS/TLS: " followed by its error code. The patcher applies it after the
// platform's own splitter, which some versions let read a malformed port ("x", "1:2") as a
// number: such a port is refused everywhere.
UrlParts split_url(std::string_view url);

// The admission of a split URL, and the origin it gives ("Seule une origine HTTPS approuvee
// est autorisee").
ApprovedOrigin admit_origin(const UrlParts& parts, OriginMode mode);

// The whole policy without the platform: check_url_bytes, split_url, admit_origin.
ApprovedOrigin approved_origin(std::string_view url, OriginMode mode);

// The error codes the platform's splitter reports.
inline constexpr std::uint32_t url_error_invalid = 12005;     // ERROR_WINHTTP_INVALID_URL
inline constexpr std::uint32_t url_error_bad_scheme = 12006;  // ERROR_WINHTTP_UNRECOGNIZED_SCHEME

}  // namespace valmorine
