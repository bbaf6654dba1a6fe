// The launcher content ("launcher.txt"): news, events, announced status and community link.
// Unsigned and purely informative; parsing is plain code so the publishing tool checks the
// file exactly as the patcher reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace valmorine {

inline constexpr std::uint32_t launcher_content_limit = 4096;
inline constexpr std::size_t launcher_value_limit = 180;

struct LauncherTexts {
    std::string news;
    std::string events;
    std::string status_text;  // "État annoncé : " followed by the announced status
    std::string website;
};

// Given a COMMUNITY value; throws when the address is refused (the patcher applies its URL
// policy here).
using WebsiteCheck = std::function<void(std::string_view)>;

// Applies the lines in order to `texts`. A wrong first line applies nothing; bad values are
// skipped; invalid UTF-8 or a refused address throws and keeps what earlier lines applied.
void apply_launcher_content(std::string_view text, LauncherTexts& texts,
                            const WebsiteCheck& check_website);

// Strict UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);

}  // namespace valmorine
