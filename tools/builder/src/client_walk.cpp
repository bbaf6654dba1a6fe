#include "client_walk.h"

#include <algorithm>

#include "client_files.h"
#include "client_problems.h"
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
    ClientProblems problems;
    for (auto it = fs::recursive_directory_iterator(client); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        const std::string relative = utf8_path(it->path().lexically_relative(client));
        // The patcher never follows a link: publishing through one would publish another folder.
        // On Windows a folder link is a reparse point, which the status above does not show.
        if (fs::is_symlink(status) || is_link(it->path())) {
            problems.add("Lien refuse dans le dossier client", relative,
                         "remplacer le lien par le fichier ou le dossier lui-meme");
            it.disable_recursion_pending();
            continue;
        }
        if (fs::is_directory(status)) {
            // A folder whose own name breaks a rule is told once, not once per file inside it.
            if (problems.add_folder_rule(relative)) it.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(status)) {
            problems.add("Fichier special refuse", relative, "tube, socket ou peripherique : le retirer");
            continue;
        }
        try {
            check_manifest_path(relative);
        } catch (const Error& failure) {
            problems.add_path_rule(failure, relative);
            continue;
        }
        files.push_back({relative, it->file_size(), std::string(zero_digest)});
    }
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    problems.check_together(files);
    problems.refuse_if_any();
    return files;
}

}  // namespace valmorine::builder
