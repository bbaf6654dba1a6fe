/*
 * Turns a transaction's targets into text and back. Reading is strict: a line counts only if the
 * active release names its path as a file or a deletion, or has it as a folder above a file, and
 * one bad line refuses the whole intent.
 */
#include "formats/transaction_intent.h"

#include <unordered_set>

#include "core/ascii.h"
#include "core/error.h"
#include "formats/path_rules.h"

namespace valmorine {

// The views point into `path` and must not outlive its characters; a path without a slash gives an
// empty list.
std::vector<std::string_view> parent_folders(std::string_view path) {
    std::vector<std::string_view> folders;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        folders.push_back(path.substr(0, slash));
    }
    return folders;
}

std::unordered_set<std::string> folded_release_folders(const Release& release) {
    std::unordered_set<std::string> folders;
    for (const FileEntry& entry : release.files) {
        for (std::string_view folder : parent_folders(entry.path)) folders.insert(ascii_lower(folder));
    }
    return folders;
}

std::string format_intent(const std::vector<Target>& targets) {
    std::string bytes;
    for (const Target& target : targets) {
        bytes += target.path;
        bytes += target.existed ? "\t1\n" : "\t0\n";
    }
    return bytes;
}

std::vector<Target> parse_intent(std::string_view bytes, const Release& active) {
    std::unordered_set<std::string_view> allowed;
    for (const FileEntry& entry : active.files) allowed.insert(entry.path);
    for (const DeleteEntry& entry : active.deletes) allowed.insert(entry.path);
    const std::unordered_set<std::string> folders = folded_release_folders(active);

    std::vector<std::string_view> lines = split_fields(bytes, '\n');
    // A crash while the intent was written leaves a line without its line feed.
    if (!lines.back().empty()) throw Error("Journal incomplet");
    // The last field is the empty text after the final line feed: "a\t1\n" splits into "a\t1" and
    // "", and the latter is no target.
    lines.pop_back();

    std::vector<Target> targets;
    std::unordered_set<std::string_view> seen;
    for (std::string_view line : lines) {
        const std::vector<std::string_view> fields = split_fields(line, '\t');
        if (fields.size() != 2) throw Error("Journal de recuperation invalide");
        if (fields[1] != "0" && fields[1] != "1") throw Error("Journal de recuperation invalide");
        // A folder of the release can only have been a file moved aside, never a new file.
        const bool allowed_path = allowed.contains(fields[0]) || (folders.contains(ascii_lower(fields[0])) && fields[1] == "1");
        // With only "data/a.txt" in the release, "Data\t1" passes as a folder's name, while
        // "Data\t0" is refused.
        if (!allowed_path) throw Error("Journal de recuperation invalide");
        // A path named twice could carry both flags, leaving unclear whether something stood
        // there.
        if (!seen.insert(fields[0]).second) throw Error("Journal de recuperation invalide");
        check_manifest_path(fields[0]);
        targets.push_back(Target{std::string(fields[0]), fields[1] == "1"});
    }
    return targets;
}

}  // namespace valmorine
