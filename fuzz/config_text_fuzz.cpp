// Configuration text (valmorine.ini, settings.ini): the reader on any bytes, the port reader
// against the C library's, the checks, and the writer against the reader.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/numbers.h"
#include "formats/config_text.h"
#include "formats/url_policy.h"
#include "fuzz_support.h"

namespace valmorine {
namespace {

bool same(const Config& a, const Config& b) {
    return a.url == b.url && a.public_key == b.public_key && a.website == b.website && a.auth_host == b.auth_host &&
           a.auth_port == b.auth_port && a.server_authorization == b.server_authorization &&
           a.development == b.development;
}

// std::stoul where unsigned long has 32 bits (the patcher's platform), through strtoull.
std::string plain_stoul32(const std::string& text, std::uint32_t& value) {
    const std::string c_text = text.substr(0, text.find('\0'));
    const char* begin = c_text.c_str();
    while (*begin == ' ' || (*begin >= '\t' && *begin <= '\r')) ++begin;
    const bool negative = *begin == '-';
    const bool signed_text = *begin == '-' || *begin == '+';
    if (!(signed_text ? begin[1] >= '0' && begin[1] <= '9' : *begin >= '0' && *begin <= '9')) {
        return "invalid stoul argument";
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long read = std::strtoull(begin, &end, 10);
    const unsigned long long magnitude = negative ? 0ULL - read : read;
    if (errno == ERANGE || magnitude > 0xFFFFFFFFULL) return "stoul argument out of range";
    value = negative ? 0u - static_cast<std::uint32_t>(magnitude) : static_cast<std::uint32_t>(magnitude);
    return "accepted";
}

std::string port_outcome(const std::string& text, std::uint32_t& value) {
    try {
        value = stoul32(text);
        return "accepted";
    } catch (const std::invalid_argument& failure) {
        return failure.what();
    } catch (const std::out_of_range& failure) {
        return failure.what();
    }
}

void check_origin(std::string_view url, bool development) { approved_origin(url, origin_mode(development)); }

}  // namespace
}  // namespace valmorine

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    const std::string_view text = fuzz::as_text(data, size);

    // The port reader on the whole input.
    std::uint32_t port = 0;
    std::uint32_t plain_port = 0;
    const std::string port_verdict = port_outcome(std::string(text), port);
    const std::string plain_port_verdict = plain_stoul32(std::string(text), plain_port);
    fuzz::require(
        port_verdict == plain_port_verdict && port == plain_port,
        "stoul32 reads as std::stoul with a 32-bit unsigned long",
        port_verdict + " " + std::to_string(port) + " | " + plain_port_verdict + " " + std::to_string(plain_port));

    Config config;
    config.public_key = std::string(128, 'a');
    try {
        apply_config_text(config, text);
    } catch (const std::invalid_argument&) {
        return 0;  // an auth_port without digits: the whole load fails
    } catch (const std::out_of_range&) {
        return 0;
    }
    fuzz::outcome([&] { check_server_settings(config, check_origin, {}); });
    fuzz::outcome([&] { check_auth_settings(config); });

    // Whatever the writer writes, the reader gives back.
    if (fuzz::outcome([&] { check_single_line_values(config); }) != "accepted") return 0;
    Config again;
    again.public_key = config.public_key;  // the reader never takes a key from the text
    apply_config_text(again, config_text(config));
    fuzz::require(same(again, config), "apply(config_text(config)) == config", config_text(config));
    return 0;
}
