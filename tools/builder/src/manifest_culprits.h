// The entries behind a refusal of the manifest rules whose message names none, so that the
// operator learns which files to rename, remove or stop deleting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/manifest.h"

namespace valmorine::builder {

// A path of a release, as a file or as a deletion.
struct ReleaseEntry {
    std::string path;
    bool deleted = false;
};
using EntryPair = std::pair<ReleaseEntry, ReleaseEntry>;

std::vector<ReleaseEntry> entries_of(const Release& release);
// Every two entries whose paths differ only by letter case (the first seen, then the other).
std::vector<EntryPair> folded_duplicates(const std::vector<ReleaseEntry>& entries);
// Every file that is also a folder of another entry (the file, then the entry inside it).
std::vector<EntryPair> file_folder_conflicts(const std::vector<ReleaseEntry>& entries);
std::string described(const ReleaseEntry& entry);  // the path, marked when it is a deletion

// What the operator does about each kind of pair.
inline constexpr std::string_view duplicate_fix =
    "les noms ne different que par la casse, ou un fichier publie est aussi supprime ; renommer ou retirer l'un des "
    "deux";
inline constexpr std::string_view file_folder_fix =
    "un chemin ne peut pas etre a la fois un fichier et un dossier ; renommer ou retirer l'un des deux";

inline constexpr std::uint64_t largest_file = 17179869184ULL;
// "Fichier trop grand (N octets, 16 Gio au plus) : path".
std::string oversize_problem(const std::string& path, std::uint64_t size);
inline constexpr std::string_view configuration_fix =
    "la configuration se livre avec l'installateur, a cote du patcher, jamais dans le dossier client";

// `message` is the rules' refusal of `release`. Returns the message followed by its culprits
// and what to do, or `message` alone when there is nothing to add.
std::string with_culprits(const std::string& message, const Release& release);

}  // namespace valmorine::builder
