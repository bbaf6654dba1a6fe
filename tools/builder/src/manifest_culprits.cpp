#include "manifest_culprits.h"

#include <map>

#include "core/ascii.h"
#include "layout_change.h"

namespace valmorine::builder {
namespace {

constexpr std::size_t most_entries = 50000;

std::string pair_text(const std::vector<EntryPair>& pairs, std::string_view fix) {
    if (pairs.empty()) return {};
    return " : " + described(pairs.front().first) + " et " + described(pairs.front().second) + " (" + std::string(fix) +
           ")";
}

}  // namespace

std::string described(const ReleaseEntry& entry) { return entry.path + (entry.deleted ? " (suppression)" : ""); }

std::string oversize_problem(const std::string& path, std::uint64_t size) {
    return "Fichier trop grand (" + std::to_string(size) + " octets, 16 Gio au plus) : " + path;
}

std::vector<ReleaseEntry> entries_of(const Release& release) {
    std::vector<ReleaseEntry> entries;
    for (const FileEntry& file : release.files) entries.push_back({file.path, false});
    for (const DeleteEntry& entry : release.deletes) entries.push_back({entry.path, true});
    return entries;
}

std::vector<EntryPair> folded_duplicates(const std::vector<ReleaseEntry>& entries) {
    std::vector<EntryPair> pairs;
    std::map<std::string, ReleaseEntry> seen;
    for (const ReleaseEntry& entry : entries) {
        const auto [found, fresh] = seen.emplace(ascii_lower(entry.path), entry);
        if (!fresh) pairs.emplace_back(found->second, entry);
    }
    return pairs;
}

std::vector<EntryPair> file_folder_conflicts(const std::vector<ReleaseEntry>& entries) {
    std::vector<EntryPair> pairs;
    std::map<std::string, ReleaseEntry> folded;
    for (const ReleaseEntry& entry : entries) folded.emplace(ascii_lower(entry.path), entry);
    for (const auto& [path, entry] : folded) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            if (const auto found = folded.find(path.substr(0, slash)); found != folded.end()) {
                pairs.emplace_back(found->second, entry);
                break;
            }
        }
    }
    return pairs;
}

std::string with_culprits(const std::string& message, const Release& release) {
    if (message == "Chemin duplique ou conflit de casse")
        return message + pair_text(folded_duplicates(entries_of(release)), duplicate_fix);
    if (message == "Conflit fichier/dossier")
        return message + pair_text(file_folder_conflicts(entries_of(release)), file_folder_fix);
    if (message == "Trop de fichiers") {
        const std::size_t total = release.files.size() + release.deletes.size();
        return message + " : " + std::to_string(total) + " entrees (" + std::to_string(release.files.size()) +
               " fichiers du dossier client + " + std::to_string(release.deletes.size()) + " suppressions), " +
               std::to_string(most_entries) +
               " au plus. Les suppressions des publications precedentes sont reportees dans chaque "
               "nouvelle publication : donner --delete-list avec celles qui servent encore";
    }
    if (message == "Version zero interdite") {
        return message + (release.sequence == 0 ? " : --sequence doit valoir au moins 1"
                                                : " : --min-patcher-version doit valoir au moins 1");
    }
    if (message == "Configuration patcher interdite dans le manifeste jeu") {
        for (const FileEntry& file : release.files) {
            if (ascii_lower(file.path) == "valmorine.ini") {
                return message + " : " + file.path + " (" + std::string(configuration_fix) + ")";
            }
        }
    }
    if (message == "Publication vide") {
        return message + " : aucun fichier dans le dossier client (les dossiers vides ne sont pas publies)";
    }
    if (message == "Nombre invalide ou hors limites") {
        for (const FileEntry& file : release.files) {
            if (file.size > largest_file) {
                return oversize_problem(file.path, file.size);
            }
        }
    }
    return message;
}

}  // namespace valmorine::builder
