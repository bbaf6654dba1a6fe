/*
 * Lists the regular files below a client folder as manifest entries, or throws at the first thing
 * that may not be published. The root is checked first, then each entry goes through the link,
 * type and name checks in that order. Sizes come from the walk, while digests are left for the
 * code that reads the files.
 */
#include "client_walk.h"

#include <algorithm>

#include "client_files.h"
#include "core/error.h"
#include "formats/path_rules.h"
#include "publication_files.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view zero_digest = "0000000000000000000000000000000000000000000000000000000000000000";

}  // namespace

std::vector<SourceFile> collect_client(const fs::path& client) {
    if (is_link(client)) {
        throw Error("Le dossier client est un lien : " + utf8_path(client) +
                    " ; donner le chemin du dossier lui-meme (realpath)");
    }
    if (!fs::is_directory(fs::symlink_status(client))) {
        throw Error("Dossier client introuvable : " + utf8_path(client));
    }
    std::vector<SourceFile> files;
    for (auto it = fs::recursive_directory_iterator(client); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        const std::string relative = utf8_path(it->path().lexically_relative(client));
        // The patcher never follows a link: publishing through one would publish another folder.
        // On Windows a folder link is a reparse point, which the status above does not show.
        if (fs::is_symlink(status) || is_link(it->path())) {
            // Thrown before the iterator advances, so a linked folder is not entered.
            throw Error("Lien refuse dans le dossier client : " + relative);
        }
        // The iterator descends by itself; an empty folder leaves no entry.
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) throw Error("Fichier special refuse : " + relative);
        try {
            check_manifest_path(relative);
        } catch (const Error& failure) {
            rethrow_with(failure, relative);
        }
        files.push_back({relative, it->file_size(), std::string(zero_digest)});
    }
    // Directory order is unspecified; sorting by path gives the same list for the same files.
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return files;
}

}  // namespace valmorine::builder
