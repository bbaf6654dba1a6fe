#include "release/manifest.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "release/path_rules.h"

namespace valmorine {
namespace {

constexpr std::size_t max_manifest_bytes = 8388608;
constexpr std::size_t max_entries = 50000;
constexpr std::size_t max_identifier_bytes = 64;
constexpr std::uint64_t max_sequence = 18446744073709551615ULL;
constexpr std::uint64_t max_patcher_version = 4294967295ULL;
constexpr std::uint64_t max_file_size = 17179869184ULL;  // 16 GiB
constexpr std::string_view format_line = "VALMORINE\t1";

bool manifest_byte(unsigned char byte) {
    return byte == '\t' || byte == '\n' || (byte >= 32 && byte <= 126);
}

bool identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '.' || c == '-' || c == '_';
}

void check_identifier(std::string_view identifier) {
    if (identifier.empty() || identifier.size() > max_identifier_bytes) {
        throw Error("Identifiant de publication invalide");
    }
    for (char c : identifier) {
        if (!identifier_char(c)) throw Error("Identifiant de publication invalide");
    }
}

void check_digest(std::string_view digest) {
    if (digest.size() != 64) throw Error("SHA-256 invalide");
    for (char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) throw Error("SHA-256 invalide");
    }
}

// Splits into at most N pieces without allocating. Returns the real number of pieces,
// capped at N + 1 (any line with more pieces than a known form is refused the same way).
template <std::size_t N>
std::size_t split_small(std::string_view text, char separator,
                        std::array<std::string_view, N>& pieces) {
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        if (count == N) return N + 1;
        const std::size_t next = text.find(separator, start);
        if (next == std::string_view::npos) {
            pieces[count++] = text.substr(start);
            return count;
        }
        pieces[count++] = text.substr(start, next - start);
        start = next + 1;
    }
}

// The folded paths are views into one folded copy of the text and the set's nodes come from one
// growing arena: the set costs no heap allocation per entry, which matters on the heaviest
// manifests.
using PathSet = std::pmr::set<std::string_view>;

// One walk over the sorted set. A path that is a folder of another sorts before it, and every
// path in between has it as a prefix too, so the entries that are prefixes of the current path
// form a chain that a stack holds. Only the longest one can be the folder of the current path:
// a shorter one that is also its folder is a folder of the longest, found when that one came.
void check_folders(const PathSet& paths) {
    std::vector<std::string_view> prefixes;
    for (const std::string_view current : paths) {
        while (!prefixes.empty() && !current.starts_with(prefixes.back())) prefixes.pop_back();
        if (!prefixes.empty() && current.size() > prefixes.back().size() &&
            current[prefixes.back().size()] == '/') {
            throw Error("Conflit fichier/dossier");
        }
        prefixes.push_back(current);
    }
}

}  // namespace

std::vector<std::string_view> split_fields(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t next = text.find(separator, start);
        if (next == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, next - start));
        start = next + 1;
    }
}

std::uint64_t parse_canonical_number(std::string_view text, std::uint64_t maximum) {
    if (text.empty()) throw Error("Nombre non canonique");
    if (text.size() > 1 && text.front() == '0') throw Error("Nombre non canonique");
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw Error("Nombre invalide ou hors limites");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // A digit above the maximum would wrap the subtraction below.
        if (digit > maximum || value > (maximum - digit) / 10) {
            throw Error("Nombre invalide ou hors limites");
        }
        value = value * 10 + digit;
    }
    return value;
}

Release parse_manifest(std::string_view text) {
    if (text.empty() || text.size() > max_manifest_bytes) {
        throw Error("Manifeste tronque ou trop grand");
    }
    if (text.back() != '\n') throw Error("Manifeste tronque ou trop grand");
    for (char c : text) {
        if (!manifest_byte(static_cast<unsigned char>(c))) {
            throw Error("Encodage de manifeste invalide");
        }
    }

    // The text ends with a line feed, so it holds as many lines as line feeds.
    const std::size_t first_end = text.find('\n');
    const std::size_t second_end = text.find('\n', first_end + 1);
    if (second_end == std::string_view::npos) throw Error("Format non compatible");
    if (text.substr(0, first_end) != format_line) throw Error("Format non compatible");

    std::array<std::string_view, 5> header;
    const std::string_view header_line = text.substr(first_end + 1, second_end - first_end - 1);
    if (split_small(header_line, '\t', header) != 5 || header[0] != "RELEASE") {
        throw Error("Entete de publication invalide");
    }

    Release release;
    release.text = std::string(text);
    release.sequence = parse_canonical_number(header[1], max_sequence);
    release.release_id = std::string(header[2]);
    release.label = std::string(header[3]);
    release.min_patcher_version =
        static_cast<std::uint32_t>(parse_canonical_number(header[4], max_patcher_version));
    check_identifier(release.release_id);
    check_identifier(release.label);
    if (release.sequence == 0 || release.min_patcher_version == 0) {
        throw Error("Version zero interdite");
    }

    // Every line but the two headers is an entry, and no more than the limit are kept.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    release.files.reserve(std::min(lines - 2, max_entries));

    // Folding keeps every byte in place, so a path's folded form sits at the same offset.
    const std::string folded_text = ascii_lower(text);
    std::pmr::monotonic_buffer_resource arena;
    PathSet seen(&arena);
    std::array<std::string_view, 4> fields;
    std::size_t start = second_end + 1;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;

        std::string_view path;
        const std::size_t count = split_small(line, '\t', fields);
        if (count == 4) {
            if (fields[0] != "FILE") throw Error("Ligne de manifeste invalide");
            path = fields[1];
            check_manifest_path(path);
            check_digest(fields[3]);
            const std::uint64_t size = parse_canonical_number(fields[2], max_file_size);
            release.files.push_back(FileEntry{std::string(path), std::string(fields[3]), size});
        } else if (count == 3) {
            if (fields[0] != "DELETE") throw Error("Ligne de manifeste invalide");
            path = fields[1];
            check_manifest_path(path);
            check_digest(fields[2]);
            release.deletes.push_back(DeleteEntry{std::string(path), std::string(fields[2])});
        } else {
            throw Error("Ligne de manifeste invalide");
        }

        const std::string_view folded(folded_text.data() + (path.data() - text.data()), path.size());
        if (folded == "valmorine.ini") {
            throw Error("Configuration patcher interdite dans le manifeste jeu");
        }
        if (!seen.insert(folded).second) throw Error("Chemin duplique ou conflit de casse");
        if (seen.size() > max_entries) throw Error("Trop de fichiers");
    }

    check_folders(seen);
    if (release.files.empty()) throw Error("Publication vide");
    // A release that is mostly deletions does not keep the room reserved for files.
    if (release.files.capacity() > 2 * release.files.size()) release.files.shrink_to_fit();
    return release;
}

}  // namespace valmorine
