/*
 * Turns a bare refusal of the manifest rules into one that names the entries responsible. The
 * message text selects the case, and the release is then searched again for the first entry or
 * pair that explains it. For the two path conflicts, files and deletions are merged into one list,
 * because they share one set of names. A search that finds nothing leaves the message as it was.
 */
#include "manifest_culprits.h"

#include <map>

#include "core/ascii.h"
#include "layout_change.h"

namespace valmorine::builder {
namespace {

// 16 * 1024 * 1024 * 1024, the 16 Gio quoted in the message; a file of exactly this size is not
// reported.
constexpr std::uint64_t largest_file = 17179869184ULL;
constexpr std::size_t most_entries = 50000;

struct Entry {
    std::string path;
    bool deleted = false;
};

std::string described(const Entry& entry) { return entry.path + (entry.deleted ? " (suppression)" : ""); }

std::vector<Entry> entries_of(const Release& release) {
    std::vector<Entry> entries;
    for (const FileEntry& file : release.files) entries.push_back({file.path, false});
    for (const DeleteEntry& entry : release.deletes) entries.push_back({entry.path, true});
    return entries;
}

std::string same_folded(const Release& release) {
    std::map<std::string, Entry> seen;
    for (const Entry& entry : entries_of(release)) {
        // emplace keeps the earlier entry when the folded path is taken, so `found` is the first
        // of the pair: "Data/A.txt" then "data/a.txt" reports both as written. Files are listed
        // before deletions, so a path that is both shows its file first.
        const auto [found, fresh] = seen.emplace(ascii_lower(entry.path), entry);
        if (!fresh) {
            return " : " + described(found->second) + " et " + described(entry) +
                   " (les noms ne different que par la casse, ou un fichier publie est aussi supprime ; "
                   "renommer ou retirer l'un des deux)";
        }
    }
    return {};
}

std::string file_and_folder(const Release& release) {
    std::map<std::string, Entry> folded;
    for (const Entry& entry : entries_of(release)) folded.emplace(ascii_lower(entry.path), entry);
    for (const auto& [path, entry] : folded) {
        // Only the folders above an entry are looked up, so it cannot match itself:
        // "data/maps/a.bin" tries "data", then "data/maps". A hit is an entry listed in its own
        // right while another lies inside it.
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            if (const auto found = folded.find(path.substr(0, slash)); found != folded.end()) {
                return " : " + described(found->second) + " et " + described(entry) +
                       " (un chemin ne peut pas etre a la fois un fichier et un dossier ; renommer ou retirer l'un des "
                       "deux)";
            }
        }
    }
    return {};
}

}  // namespace

std::string with_culprits(const std::string& message, const Release& release) {
    // Messages are compared whole, so these literals must stay identical to the texts the rules
    // throw. A reworded rule would reach the last return and lose its culprits without any error.
    if (message == "Chemin duplique ou conflit de casse") return message + same_folded(release);
    if (message == "Conflit fichier/dossier") return message + file_and_folder(release);
    if (message == "Trop de fichiers") {
        // Deletions count towards the limit as files do: 49000 files and 1500 deletions make 50500
        // entries, over the 50000 quoted.
        const std::size_t total = release.files.size() + release.deletes.size();
        return message + " : " + std::to_string(total) + " entrees (" + std::to_string(release.files.size()) +
               " fichiers du dossier client + " + std::to_string(release.deletes.size()) + " suppressions), " +
               std::to_string(most_entries) +
               " au plus. Les suppressions des publications precedentes sont reportees dans chaque "
               "nouvelle publication : donner --delete-list avec celles qui servent encore";
    }
    if (message == "Version zero interdite") {
        // The sequence is tested first, so when both numbers are zero only --sequence is named.
        return message + (release.sequence == 0 ? " : --sequence doit valoir au moins 1"
                                                : " : --min-patcher-version doit valoir au moins 1");
    }
    if (message == "Configuration patcher interdite dans le manifeste jeu") {
        for (const FileEntry& file : release.files) {
            if (ascii_lower(file.path) == "valmorine.ini") {
                return message + " : " + file.path +
                       " (la configuration se livre avec l'installateur, a cote du patcher, jamais dans le "
                       "dossier client)";
            }
        }
    }
    if (message == "Publication vide") {
        return message + " : aucun fichier dans le dossier client (les dossiers vides ne sont pas publies)";
    }
    if (message == "Nombre invalide ou hors limites") {
        // The refusal does not say which number was wrong, so only a size above the limit is
        // blamed. The message is then replaced, not extended; with no such file it is returned
        // unchanged.
        for (const FileEntry& file : release.files) {
            if (file.size > largest_file) {
                return "Fichier trop grand (" + std::to_string(file.size) + " octets, 16 Gio au plus) : " + file.path;
            }
        }
    }
    return message;
}

}  // namespace valmorine::builder
