// The URL policy on any bytes, in both modes: what it admits is an origin the patcher may reach.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ascii.h"
#include "formats/url_policy.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    const std::string_view url = fuzz::as_text(data, size);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/";
    // 26 + 26 + 10 letters and digits and 6 signs make the 68 characters; the empty URL counts as
    // refused.
    const bool plain_bytes = !url.empty() && url.find_first_not_of(alphabet) == std::string_view::npos;
    // Comparing the two booleans checks both directions: no bad byte admitted, no good URL
    // refused.
    fuzz::require((fuzz::outcome([&] { check_url_bytes(url); }) == "accepted") == plain_bytes,
                  "check_url_bytes admits exactly the 68 characters");

    // A refusal ends the work for that mode; the properties below bind only what approved_origin
    // admits.
    for (const OriginMode mode : {OriginMode::https_only, OriginMode::development}) {
        ApprovedOrigin origin;
        if (fuzz::outcome([&] { origin = approved_origin(url, mode); }) != "accepted") continue;
        fuzz::require(plain_bytes, "an admitted URL holds only the allowed bytes");
        // Without a colon find gives npos and the whole URL is taken as the scheme, which then
        // fails the next check.
        const std::string scheme = ascii_lower(url.substr(0, url.find(':')));
        fuzz::require(scheme == (origin.secure ? "https" : "http"), "the scheme decides secure");
        fuzz::require(origin.secure || (mode == OriginMode::development &&
                                        (origin.host == "localhost" || origin.host == "127.0.0.1")),
                      "plain HTTP only to the loopback names while developing");
        fuzz::require(!origin.host.empty() && origin.host.find_first_of(":/") == std::string::npos,
                      "the host is one non-empty name");
        fuzz::require(!origin.base_path.empty() && origin.base_path.front() == '/' && origin.base_path.back() == '/',
                      "the base path begins and ends with a slash");
        // The URL is the scheme, the host, an optional port and the path, nothing else.
        const std::string prefix = std::string(url.substr(0, scheme.size())) + "://" + origin.host;
        fuzz::require(url.starts_with(prefix), "the host follows the scheme");
        std::string_view rest = url.substr(prefix.size());
        const std::uint16_t scheme_port = origin.secure ? 443 : 80;
        if (!rest.starts_with(":")) {
            fuzz::require(origin.port == scheme_port, "no port in the URL gives the scheme's");
        } else {
            const std::size_t slash = rest.find('/');
            // For ":8080/x" the slash is at 5, so 4 characters from index 1 give "8080"; without a
            // slash the count stays npos and takes all that remains.
            const std::string_view port = rest.substr(1, slash == std::string_view::npos ? slash : slash - 1);
            fuzz::require(origin.port == (port.empty() ? scheme_port : std::stoul(std::string(port))),
                          "an explicit port is the origin's port, none the scheme's");
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        }
        // An empty path becomes "/", "/game" becomes "/game/", and "/game/" stays as it is.
        const std::string expected_base =
            rest.empty() || rest.back() != '/' ? std::string(rest) + "/" : std::string(rest);
        fuzz::require(origin.base_path == expected_base, "the base path is the URL's path",
                      origin.base_path + " | " + expected_base);
    }
    return 0;
}
