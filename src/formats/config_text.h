// The configuration record and its text: the lines the patcher reads and writes, and the checks
// of its values. The publishing tool writes valmorine.ini with these same functions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace valmorine {

// Which published release an installation follows: the live one ("manifest.rpm"), or on the
// test channel the announced one ("next.rpm") while one is published.
enum class Channel { live, test };

inline constexpr unsigned default_preload_share = 50;

struct Config {
    std::string url;
    std::string public_key;
    std::string website;
    std::string auth_host;
    std::uint32_t auth_port = 11000;
    bool server_authorization = true;
    bool development = true;
    // "channel=test" in the file; any other value, or none, is the live channel.
    Channel channel = Channel::live;
    // "preload_share": the percentage of the line a preload of an announced release may take,
    // as measured when it starts; 0 turns preloading off. A value that is not a whole number
    // from 0 to 100 leaves the default.
    unsigned preload_share = default_preload_share;
    // After a key change, the key that public_key replaced: compiled in like it, never read
    // from or written to a file, and accepted only for what the installation already holds.
    std::string previous_key;
};

// Applies the lines of a configuration file to the record (no validation).
void apply_config_text(Config& config, std::string_view text);

// The keys and values of the file, in the order they are written; "channel" only for the test
// channel and "preload_share" only when it is not the default, so that a file of the default
// settings keeps its seven keys.
std::vector<std::pair<std::string, std::string>> config_lines(const Config& config);

// "[connection]" then one "key=value" line per key, every line ended by a line feed.
std::string config_text(const Config& config);

// Throws for a url or website the URL policy refuses (with development as the config says).
using OriginCheck = std::function<void(std::string_view url, bool development)>;

// The update server settings, in their order: url and key present, url admitted, key form,
// the key equal to `compiled_key` (the patcher's own; the tool passes none), website admitted.
void check_server_settings(const Config& config, const OriginCheck& check_origin, std::string_view compiled_key);

// The authentication service settings, before a game is started.
void check_auth_settings(const Config& config);

// No value may break its line ("Parametre invalide").
void check_single_line_values(const Config& config);

}  // namespace valmorine
