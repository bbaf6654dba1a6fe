/*
 * Reads tab-separated launcher texts and overwrites the matching fields of the caller's record. A
 * wrong first line leaves the record alone, and lines of the wrong shape or with unknown keys are
 * skipped. Invalid UTF-8 throws instead, and lines applied before it stay applied. When a key is
 * repeated, the last line wins.
 */
#include "app/launcher_content.h"

#include "core/error.h"

namespace valmorine {
namespace {

constexpr std::string_view magic_line = "VALMORINE-CONTENT\t1";

bool acceptable_value(std::string_view value) {
    if (value.empty() || value.size() > launcher_value_limit) return false;
    for (char c : value) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

}  // namespace

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t point = 0;
        std::uint32_t minimum = 0;
        // 0xC0 and 0xC1 could only begin overlong forms, so two-byte leads start at 0xC2.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, point = lead & 0x1Fu, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, point = lead & 0x0Fu, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, point = lead & 0x07u, minimum = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3Fu);
        }
        // E0 80 80 decodes to 0, below 0x800, and is overlong; ED A0 80 gives the surrogate
        // 0xD800; F4 90 80 80 gives 0x110000, past the last code point.
        if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

void apply_launcher_content(std::string_view text, LauncherTexts& texts,
                            const WebsiteCheck& check_website) {
    std::size_t end = text.find('\n');
    if (text.substr(0, end) != magic_line) return;
    while (end != std::string_view::npos) {
        const std::size_t start = end + 1;
        end = text.find('\n', start);
        // The last line may lack its newline; end is then npos and the loop stops after it.
        const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        const std::size_t tab = line.find('\t');
        if (line.empty() || tab == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, tab);
        const std::string_view value = line.substr(tab + 1);
        // A second tab or a carriage return stays in the value, is below 0x20, and so drops the
        // line.
        if (!acceptable_value(value)) continue;
        if (!valid_utf8(value)) throw Error("Texte UTF-8 invalide");
        if (key == "NEWS") {
            texts.news = value;
        } else if (key == "EVENTS") {
            texts.events = value;
        } else if (key == "STATUS") {
            texts.status_text = "\xC3\x89tat annonc\xC3\xA9 : " + std::string(value);
        } else if (key == "COMMUNITY") {
            // Checked before the assignment, so a check that throws leaves the previous website in
            // place.
            check_website(value);
            texts.website = value;
        }
    }
}

}  // namespace valmorine
