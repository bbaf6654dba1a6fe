// The launcher content ("launcher.txt", unsigned) against its steps written plainly, with the
// real URL policy for the community link; and the UTF-8 check against the table of well-formed
// sequences.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/launcher_content.h"
#include "formats/url_policy.h"
#include "fuzz_support.h"
#include "literal_rules.h"

namespace valmorine {
namespace {

// Runs apply_launcher_content and plain_apply on the same bytes from equal starting texts, and
// requires the same verdict and the same four fields. The fields are compared after a refusal too,
// so lines applied before the stop must stay applied in both. Both use check_link, which reports a
// bad link only by throwing. The same bytes also go through the UTF-8 check and
// read_launcher_content.
void check_link(std::string_view url) { approved_origin(url, OriginMode::https_only); }

bool same(const LauncherTexts& a, const LauncherTexts& b) {
    return a.news == b.news && a.events == b.events && a.status_text == b.status_text && a.website == b.website;
}

// Applies line by line, as the steps read; returns what stopped the reading, or "accepted".
std::string plain_apply(std::string_view text, LauncherTexts& texts) {
    // Starts with one empty line, so lines[0] exists even for an empty text.
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    // A wrong first line is no failure: nothing is applied and the verdict is still "accepted".
    if (lines[0] != "VALMORINE-CONTENT\t1") return "accepted";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t tab = line.find('\t');
        if (line.empty() || tab == std::string::npos) continue;
        const std::string key = line.substr(0, tab);
        // Only the first tab separates; a later one stays in the value and gets the line skipped
        // as a control character.
        const std::string value = line.substr(tab + 1);
        bool control = false;
        // Without the cast, a signed char would make UTF-8 bytes such as 0xC3 negative and count
        // them as control characters.
        for (const char c : value) control |= static_cast<unsigned char>(c) < 0x20;
        if (value.empty() || value.size() > 180 || control) continue;
        // Comes before the key is looked at, so malformed UTF-8 stops the reading even under an
        // unknown key.
        if (!literal::well_formed_utf8(value)) return "Texte UTF-8 invalide";
        if (key == "NEWS") {
            texts.news = value;
        } else if (key == "EVENTS") {
            texts.events = value;
        } else if (key == "STATUS") {
            // The 17-byte prefix is added after the length check, so status_text can reach 197
            // bytes.
            texts.status_text = "\xC3\x89tat annonc\xC3\xA9 : " + value;
        } else if (key == "COMMUNITY") {
            const std::string refusal = fuzz::outcome([&] { check_link(value); });
            if (refusal != "accepted") return refusal;
            texts.website = value;
        }
    }
    return "accepted";
}

}  // namespace
}  // namespace valmorine

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    const std::string_view text = fuzz::as_text(data, size);
    fuzz::require(valid_utf8(text) == literal::well_formed_utf8(text),
                  "valid_utf8 agrees with the table of well-formed sequences");

    const LauncherTexts before{"news", "events", "status", "https://site.example/"};
    LauncherTexts texts = before;
    const std::string verdict = fuzz::outcome([&] { apply_launcher_content(text, texts, check_link); });
    LauncherTexts expected = before;
    const std::string expected_verdict = plain_apply(text, expected);
    fuzz::require(verdict == expected_verdict, "apply_launcher_content stops where the steps do",
                  verdict + " | plainly: " + expected_verdict);
    fuzz::require(same(texts, expected), "apply_launcher_content applies what the steps apply");

    // What the publishing tool reads: every applied line is one the steps apply.
    const LauncherReading reading = read_launcher_content(text, check_link);
    for (const ContentLine& line : reading.lines) {
        if (line.kind != ContentLineKind::applied) continue;
        fuzz::require(line.value.size() >= 1 && line.value.size() <= launcher_value_limit && valid_utf8(line.value),
                      "an applied value is 1 to 180 bytes of UTF-8");
    }
    return 0;
}
