#include "formats/transaction_intent.h"

#include <unordered_set>

#include "core/error.h"
#include "formats/path_rules.h"

namespace valmorine {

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

    std::vector<std::string_view> lines = split_fields(bytes, '\n');
    // A crash while the intent was written leaves a line without its line feed.
    if (!lines.back().empty()) throw Error("Journal incomplet");
    lines.pop_back();

    std::vector<Target> targets;
    std::unordered_set<std::string_view> seen;
    for (std::string_view line : lines) {
        const std::vector<std::string_view> fields = split_fields(line, '\t');
        if (fields.size() != 2) throw Error("Journal de recuperation invalide");
        if (fields[1] != "0" && fields[1] != "1") throw Error("Journal de recuperation invalide");
        if (!allowed.contains(fields[0])) throw Error("Journal de recuperation invalide");
        if (!seen.insert(fields[0]).second) throw Error("Journal de recuperation invalide");
        check_manifest_path(fields[0]);
        targets.push_back(Target{std::string(fields[0]), fields[1] == "1"});
    }
    return targets;
}

}  // namespace valmorine
