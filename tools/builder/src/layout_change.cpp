/*
 * Finds a path that is a file in one release and a folder in the other, and throws on the first
 * one met. Both path lists become a Layout keyed by lowered path, so each direction of the check
 * is a map lookup and a difference of case hides nothing. The pairwise test, folder_of_other,
 * compares its arguments as given, so its callers fold them first.
 */
#include "layout_change.h"

#include <map>

#include "core/ascii.h"
#include "core/error.h"

namespace valmorine::builder {
namespace {

// Folded path -> path as written, and the path of the first entry found under each folder.
struct Layout {
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> folders;
};

Layout layout_of(const std::vector<std::string>& paths) {
    Layout layout;
    for (const std::string& path : paths) {
        const std::string folded = ascii_lower(path);
        layout.files.emplace(folded, path);
        // Each slash ends one enclosing folder: "data/maps/a.bin" records "data" and "data/maps",
        // not the file itself. A folder already recorded keeps its first path as the example shown
        // in the refusal.
        for (std::size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
            layout.folders.emplace(folded.substr(0, slash), path);
        }
    }
    return layout;
}

[[noreturn]] void refuse(const std::string& file, const std::string& inside, bool becomes_folder) {
    // The folder is cut from `inside` by length, so it has the live release's spelling: file
    // "Data" and inside "data/a.bin" give "data".
    const std::string folder = inside.substr(0, file.size());
    throw Error(std::string("Changement fichier/dossier refuse : ") + file +
                (becomes_folder
                     ? " est un fichier de la publication en ligne et devient un dossier (" + inside + ")"
                     : " devient un fichier alors que la publication en ligne en fait un dossier (" + inside + ")") +
                ". Aucune installation ne pourrait prendre cette publication. Publier d'abord une version sans " +
                (becomes_folder ? file : folder + "/") +
                " (sa suppression), puis la nouvelle disposition dans une publication suivante");
}

}  // namespace

bool folder_of_other(const std::string& a, const std::string& b) {
    const auto under = [](const std::string& folder, const std::string& path) {
        // The length test comes first so that the index after it is in range. The slash keeps
        // "data" from matching "database.bin", and equal paths give false.
        return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
    };
    return under(a, b) || under(b, a);
}

void refuse_layout_change(const Release& live, const std::vector<std::string>& paths) {
    std::vector<std::string> live_paths;
    for (const FileEntry& file : live.files) live_paths.push_back(file.path);
    const Layout before = layout_of(live_paths);
    const Layout after = layout_of(paths);
    for (const auto& [folded, path] : before.files) {
        if (const auto found = after.folders.find(folded); found != after.folders.end())
            refuse(path, found->second, true);
    }
    for (const auto& [folded, path] : after.files) {
        if (const auto found = before.folders.find(folded); found != before.folders.end()) {
            refuse(path, found->second, false);
        }
    }
}

}  // namespace valmorine::builder
