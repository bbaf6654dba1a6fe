#include "release_deletions.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/ascii.h"
#include "core/error.h"
#include "formats/limits.h"
#include "formats/path_rules.h"
#include "layout_change.h"
#include "publication_files.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

std::vector<DeleteEntry> computed_deletes(const std::vector<SourceFile>& files, const std::optional<Release>& previous,
                                          std::ostream& notes) {
    if (!previous) return {};
    std::set<std::string> kept;
    for (const SourceFile& file : files) kept.insert(ascii_lower(file.path));
    std::map<std::string, DeleteEntry> deletes;  // by folded path
    // Earlier deletions are carried on, so that a client which skipped a release still loses
    // what that release removed.
    for (const DeleteEntry& entry : previous->deletes) deletes[ascii_lower(entry.path)] = entry;
    for (const FileEntry& entry : previous->files) {
        deletes[ascii_lower(entry.path)] = DeleteEntry{entry.path, entry.sha256};
    }
    std::vector<DeleteEntry> result;
    for (const auto& [folded, entry] : deletes) {
        if (kept.count(folded) != 0) continue;
        // Only a deletion carried on from an earlier release can meet this: a file of the
        // live release that changes into a folder is refused before.
        // (the lambda takes the name by a reference of its own: clang 14 cannot capture a
        // structured binding)
        const auto conflicting = std::find_if(kept.begin(), kept.end(), [&, &name = folded](const std::string& file) {
            return folder_of_other(name, file);
        });
        if (conflicting != kept.end()) {
            notes << "Suppression d'une publication plus ancienne non reportee : " << entry.path;
            if (conflicting->size() > folded.size()) {
                // The patcher moves such a file out of the new folder's way, in any letter
                // case, while it holds what the release that published it recorded.
                notes << " est maintenant un dossier ; une installation restee avant cette suppression l'ecarte "
                         "a la mise a jour s'il garde le contenu publie, et s'arrete sur \"Dossier requis occupe "
                         "par un fichier local\" si le joueur l'a modifie\n";
            } else {
                notes << " est dans un dossier devenu un fichier ; une installation restee avant cette suppression "
                         "ne pourra pas prendre cette publication\n";
            }
            continue;
        }
        result.push_back(entry);
    }
    return result;
}

std::vector<DeleteEntry> listed_deletes(const fs::path& list, const std::optional<Release>& previous) {
    std::vector<DeleteEntry> result;
    const std::string text = read_file(list, manifest_limit);
    for (std::string_view line : split_fields(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const std::vector<std::string_view> fields = split_fields(line, '\t');
        if (fields.size() > 2) throw Error("Ligne de manifeste invalide : " + std::string(line));
        // A line ending in a tab has two fields, the second empty, and is treated like a path
        // without digest.
        DeleteEntry entry{std::string(fields[0]), fields.size() == 2 ? std::string(fields[1]) : ""};
        try {
            check_manifest_path(entry.path);
        } catch (const Error& failure) {
            rethrow_with(failure, entry.path);
        }
        if (entry.sha256.empty() && previous) {
            const std::string folded = ascii_lower(entry.path);
            for (const FileEntry& file : previous->files) {
                if (ascii_lower(file.path) == folded) entry.sha256 = file.sha256;
            }
        }
        // This is reached when there is no previous release or its files lack the path; its own
        // deletions are not searched.
        if (entry.sha256.empty()) {
            throw Error("Suppression sans empreinte connue (donner path<TAB>sha256) : " + entry.path);
        }
        result.push_back(entry);
    }
    // The order follows the path's bytes, so B comes before a here, whereas computed_deletes
    // orders by folded path and puts a first.
    std::sort(result.begin(), result.end(), [](const DeleteEntry& a, const DeleteEntry& b) { return a.path < b.path; });
    return result;
}

}  // namespace valmorine::builder
