// The launcher content ("launcher.txt"): news, events, announced status and community link.
// Unsigned and purely informative. The lines are read here once, for the patcher that applies
// them and for the publishing tool that refuses any line the patcher would not apply.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/limits.h"

namespace valmorine {

struct LauncherTexts {
    std::string news;
    std::string events;
    std::string status_text;  // "État annoncé : " followed by the announced status
    std::string website;
};

// Given a COMMUNITY value; throws when the address is refused (the URL policy with development
// off: the patcher's transport, or the same rule in the tool).
using WebsiteCheck = std::function<void(std::string_view)>;

// What the patcher does with one line after the first.
enum class ContentLineKind {
    applied,
    blank,         // skipped
    no_tab,        // skipped
    bad_value,     // skipped: empty, longer than 180 bytes, or a control character
    unknown_key,   // skipped
    invalid_utf8,  // stops the reading: "Texte UTF-8 invalide"
    refused_link,  // stops the reading: the URL policy's refusal
};

struct ContentLine {
    std::size_t number = 0;  // 1 is the first line of the file
    std::string_view key;
    std::string_view value;
    ContentLineKind kind = ContentLineKind::applied;
};

struct LauncherReading {
    bool recognised = false;         // the first line is "VALMORINE-CONTENT\t1"
    std::vector<ContentLine> lines;  // in order, up to the line that stopped the reading
    std::exception_ptr stop;         // what stopped it, if anything
};

LauncherReading read_launcher_content(std::string_view text, const WebsiteCheck& check_website);

// Applies the lines in order to `texts`. A wrong first line applies nothing; bad values are
// skipped; invalid UTF-8 or a refused address throws and keeps what earlier lines applied.
void apply_launcher_content(std::string_view text, LauncherTexts& texts, const WebsiteCheck& check_website);

// Strict UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);

}  // namespace valmorine
