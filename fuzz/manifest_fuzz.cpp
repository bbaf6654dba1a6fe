// The manifest parser against the rules written plainly, and the writer against the parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/manifest.h"
#include "fuzz_support.h"
#include "literal_rules.h"
#include "release_compare.h"

namespace valmorine {
namespace {

// The writer puts the FILE lines before the DELETE lines; a text in that order is the one
// written form of its release.
bool files_before_deletes(const std::string& text) {
    bool deletes_seen = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (line.starts_with("DELETE\t")) deletes_seen = true;
        if (line.starts_with("FILE\t") && deletes_seen) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace
}  // namespace valmorine

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    const std::string text(fuzz::as_text(data, size));

    Release release;
    const std::string verdict = fuzz::outcome([&] { release = parse_manifest(text); });
    Release expected;
    const std::string expected_verdict = literal::manifest_verdict(text, expected);
    fuzz::require(verdict == expected_verdict, "parse_manifest gives the plain rules' verdict",
                  verdict + " | plainly: " + expected_verdict);
    if (verdict != "accepted") return 0;

    fuzz::require(release.text == text, "the record keeps the text as signed");
    const std::string difference = fuzz::release_difference(release, expected);
    fuzz::require(difference.empty(), "parse_manifest fills the record as the plain rules do", difference);

    // Whatever the writer makes of an accepted release, the parser takes back unchanged.
    const std::string written = manifest_text(release);
    Release again;
    const std::string rewritten_verdict = fuzz::outcome([&] { again = parse_manifest(written); });
    fuzz::require(rewritten_verdict == "accepted", "the parser accepts what the writer writes", rewritten_verdict);
    fuzz::require(fuzz::release_difference(again, release).empty(), "parse(write(release)) == release",
                  fuzz::release_difference(again, release));
    fuzz::require((written == text) == files_before_deletes(text),
                  "the writer gives back the text exactly when it lists files first");
    return 0;
}
