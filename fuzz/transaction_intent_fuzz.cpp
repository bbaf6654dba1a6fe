// The transaction intent as a crash may leave it, judged against the release being installed:
// the input is a manifest, a zero byte, then the intent (without a zero byte, all of it is the
// intent, against a small release of its own).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "formats/manifest.h"
#include "formats/path_rules.h"
#include "formats/transaction_intent.h"
#include "fuzz_support.h"

namespace valmorine {
namespace {

const Release& built_in_release() {
    static const Release release = parse_manifest(
        "VALMORINE\t1\nRELEASE\t7\tr7\tSeason\t6\n"
        "FILE\tmetin2client.exe\t10\t" +
        std::string(64, 'a') +
        "\n"
        "FILE\tpack/Data.eix\t0\t" +
        std::string(64, 'b') +
        "\n"
        "DELETE\told/readme.txt\t" +
        std::string(64, 'c') + "\n");
    return release;
}

// The steps as they read.
std::string plain_verdict(std::string_view bytes, const Release& active, std::vector<Target>& targets) {
    std::set<std::string> allowed;
    for (const FileEntry& entry : active.files) allowed.insert(entry.path);
    for (const DeleteEntry& entry : active.deletes) allowed.insert(entry.path);
    // Folders of the files, in any letter case (to Windows one name): a file moved out of the
    // way of one may be named, as existing.
    const auto lowered = [](std::string text) {
        for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return text;
    };
    std::set<std::string> folders;
    for (const FileEntry& entry : active.files) {
        for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
             slash = entry.path.find('/', slash + 1)) {
            folders.insert(lowered(entry.path.substr(0, slash)));
        }
    }
    if (!bytes.empty() && bytes.back() != '\n') return "Journal incomplet";
    std::set<std::string> seen;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        const std::string line(bytes.substr(start, end - start));
        start = end + 1;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos) {
            return "Journal de recuperation invalide";
        }
        const std::string path = line.substr(0, tab);
        const std::string existed = line.substr(tab + 1);
        const bool named = allowed.contains(path) || (folders.contains(lowered(path)) && existed == "1");
        if ((existed != "0" && existed != "1") || !named || !seen.insert(path).second) {
            return "Journal de recuperation invalide";
        }
        const std::string rule = fuzz::outcome([&] { check_manifest_path(path); });
        if (rule != "accepted") return rule;
        targets.push_back(Target{path, existed == "1"});
    }
    return "accepted";
}

}  // namespace
}  // namespace valmorine

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    const std::string_view input = fuzz::as_text(data, size);
    const std::size_t split = input.find('\0');
    Release release = built_in_release();
    std::string_view bytes = input;
    if (split != std::string_view::npos) {
        bytes = input.substr(split + 1);
        fuzz::outcome([&] { release = parse_manifest(std::string(input.substr(0, split))); });
    }

    std::vector<Target> targets;
    const std::string verdict = fuzz::outcome([&] { targets = parse_intent(bytes, release); });
    std::vector<Target> expected;
    const std::string expected_verdict = plain_verdict(bytes, release, expected);
    fuzz::require(verdict == expected_verdict, "parse_intent gives the plain steps' verdict",
                  verdict + " | plainly: " + expected_verdict);
    if (verdict != "accepted") return 0;
    fuzz::require(targets == expected, "parse_intent lists the targets as the steps do");
    fuzz::require(format_intent(targets) == bytes, "format_intent(parse_intent(bytes)) == bytes");
    return 0;
}
