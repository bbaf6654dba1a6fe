/*
 * Reads the launcher text in two stages: the first sorts the lines into kinds and keeps the
 * exception that stopped it, the second copies the applied values and then throws that exception.
 * The line records hold views into the text, which must outlive them.
 */
#include "formats/launcher_content.h"

#include "core/error.h"

namespace valmorine {
namespace {

constexpr std::string_view magic_line = "VALMORINE-CONTENT\t1";

// Bytes are compared unsigned, so those of accented letters pass. A second tab or the carriage
// return of a CRLF line makes the value unacceptable.
bool acceptable_value(std::string_view value) {
    if (value.empty() || value.size() > launcher_value_limit) return false;
    for (char c : value) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

}  // namespace

// Decodes each sequence to its code point and judges the result: E2 82 AC gives 2, then 0x82, then
// 0x20AC, which is above the three-byte minimum 0x800.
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
        // C0 and C1 could start only overlong forms, and 80 to BF only continue a sequence, so
        // none of them is a lead.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, point = lead & 0x1Fu, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, point = lead & 0x0Fu, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, point = lead & 0x07u, minimum = 0x10000;
        } else {
            return false;
        }
        // Comes before the loop below, which would otherwise read past the end of a cut sequence.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3Fu);
        }
        if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

LauncherReading read_launcher_content(std::string_view text, const WebsiteCheck& check_website) {
    LauncherReading reading;
    std::size_t end = text.find('\n');
    // Without a line feed `end` is npos: the whole text is compared, and a match gives a
    // recognised reading with no lines.
    if (text.substr(0, end) != magic_line) return reading;
    reading.recognised = true;
    // A final line feed leaves an empty last piece, recorded as a blank line.
    for (std::size_t number = 2; end != std::string_view::npos; ++number) {
        const std::size_t start = end + 1;
        end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        // The kind starts as applied, so the branches below set it only for lines that must not be
        // applied.
        ContentLine& entry = reading.lines.emplace_back();
        entry.number = number;
        const std::size_t tab = line.find('\t');
        if (line.empty()) {
            entry.kind = ContentLineKind::blank;
            continue;
        }
        if (tab == std::string_view::npos) {
            entry.kind = ContentLineKind::no_tab;
            continue;
        }
        entry.key = line.substr(0, tab);
        entry.value = line.substr(tab + 1);
        // The value is judged before the key, so invalid UTF-8 stops the reading even under an
        // unknown key.
        if (!acceptable_value(entry.value)) {
            entry.kind = ContentLineKind::bad_value;
        } else if (!valid_utf8(entry.value)) {
            entry.kind = ContentLineKind::invalid_utf8;
            reading.stop = std::make_exception_ptr(Error("Texte UTF-8 invalide"));
            break;
        } else if (entry.key != "NEWS" && entry.key != "EVENTS" && entry.key != "STATUS" && entry.key != "COMMUNITY") {
            entry.kind = ContentLineKind::unknown_key;
        } else if (entry.key == "COMMUNITY") {
            // The refusal is kept, not thrown, so that the caller still receives the lines before
            // it.
            try {
                check_website(entry.value);
            } catch (const std::exception&) {
                entry.kind = ContentLineKind::refused_link;
                reading.stop = std::current_exception();
                break;
            }
        }
    }
    return reading;
}

void apply_launcher_content(std::string_view text, LauncherTexts& texts, const WebsiteCheck& check_website) {
    // The links have been checked by the time `texts` is first changed. When a key repeats, its
    // last applied line wins.
    const LauncherReading reading = read_launcher_content(text, check_website);
    for (const ContentLine& line : reading.lines) {
        if (line.kind != ContentLineKind::applied) continue;
        if (line.key == "NEWS") {
            texts.news = line.value;
        } else if (line.key == "EVENTS") {
            texts.events = line.value;
        } else if (line.key == "STATUS") {
            texts.status_text = "\xC3\x89tat annonc\xC3\xA9 : " + std::string(line.value);
        } else {
            texts.website = line.value;
        }
    }
    if (reading.stop) std::rethrow_exception(reading.stop);
}

}  // namespace valmorine
