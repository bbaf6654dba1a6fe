#include "formats/manifest.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "formats/ascii_words.h"
#include "formats/canonical_number.h"
#include "formats/folded_order.h"
#include "formats/limits.h"
#include "formats/path_rules.h"

namespace valmorine {
namespace {

constexpr std::size_t max_identifier_bytes = 64;
constexpr std::string_view format_line = "VALMORINE\t1";

bool manifest_byte(unsigned char byte) { return byte == '\t' || byte == '\n' || (byte >= 32 && byte <= 126); }

bool identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '_';
}

// Eight characters at a time: this runs on 50000 digests.
void check_digest(std::string_view digest) {
    if (digest.size() != 64) throw Error("SHA-256 invalide");
    for (std::size_t i = 0; i < 64; i += 8) {
        // Every byte is ASCII here: the encoding check came first.
        const std::uint64_t word = ascii_words::load(digest.data() + i);
        if ((ascii_words::within(word, '0', '9') | ascii_words::within(word, 'a', 'f')) != ascii_words::top_bits) {
            throw Error("SHA-256 invalide");
        }
    }
}

// Splits into at most N pieces without allocating. Returns the real number of pieces,
// capped at N + 1 (any line with more pieces than a known form is refused the same way).
template <std::size_t N>
std::size_t split_small(std::string_view text, char separator, std::array<std::string_view, N>& pieces) {
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        if (count == N) return N + 1;
        const std::size_t next = ascii_words::find_byte(text, separator, start);
        if (next == std::string_view::npos) {
            pieces[count++] = text.substr(start);
            return count;
        }
        pieces[count++] = text.substr(start, next - start);
        start = next + 1;
    }
}

// Checks every byte and counts the line feeds in one pass. The inner loop has a constant trip
// count, which lets the compiler check a block of bytes per instruction.
bool scan_bytes(std::string_view text, std::size_t& line_feeds) {
    constexpr std::size_t block = 64;
    const std::size_t whole_blocks_end = text.size() - text.size() % block;
    for (std::size_t start = 0; start < whole_blocks_end; start += block) {
        unsigned char invalid = 0;
        unsigned char block_feeds = 0;
        for (std::size_t i = start; i < start + block; ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            invalid |= !manifest_byte(byte);
            block_feeds += byte == '\n';
        }
        if (invalid != 0) return false;
        line_feeds += block_feeds;
    }
    for (std::size_t i = whole_blocks_end; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!manifest_byte(byte)) return false;
        line_feeds += byte == '\n';
    }
    return true;
}

struct PathSetVerdict {
    bool duplicate = false;
    bool folder_conflict = false;
};

// One walk over the paths sorted by folded form. A path that is a folder of another sorts
// before it, and every path in between has it as a prefix too, so the entries that are prefixes
// of the current path form a chain that a stack holds. Only the longest one can be the folder of
// the current path: a shorter one that is also its folder is a folder of the longest, found when
// that one came. An entry that is a prefix of the previous path is one of the current path
// exactly when it is no longer than what those two share, which the sort has counted.
PathSetVerdict judge_sorted_paths(std::span<const SortablePath> sorted_paths) {
    PathSetVerdict verdict;
    std::vector<std::size_t> prefix_sizes;
    for (std::size_t k = 0; k < sorted_paths.size(); ++k) {
        const SortablePath& current = sorted_paths[k];
        if (k > 0 && current.shared == current.size && current.size == sorted_paths[k - 1].size) {
            verdict.duplicate = true;  // outranks any conflict
            return verdict;
        }
        while (!prefix_sizes.empty() && prefix_sizes.back() > current.shared) {
            prefix_sizes.pop_back();
        }
        if (!prefix_sizes.empty() && current.size > prefix_sizes.back() && current.data[prefix_sizes.back()] == '/') {
            verdict.folder_conflict = true;
        }
        prefix_sizes.push_back(current.size);
    }
    return verdict;
}

// Checks one FILE or DELETE line, appends its entry, and returns its path.
std::string_view parse_entry(std::string_view line, Release& release) {
    std::array<std::string_view, 4> fields;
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
    if (folded_equal(path, "valmorine.ini")) {
        throw Error("Configuration patcher interdite dans le manifeste jeu");
    }
    return path;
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

void check_identifier(std::string_view identifier) {
    if (identifier.empty() || identifier.size() > max_identifier_bytes) {
        throw Error("Identifiant de publication invalide");
    }
    for (char c : identifier) {
        if (!identifier_char(c)) throw Error("Identifiant de publication invalide");
    }
}

std::string manifest_text(const Release& release) {
    std::string text = std::string(format_line) + "\nRELEASE\t" + std::to_string(release.sequence) + "\t" +
                       release.release_id + "\t" + release.label + "\t" + std::to_string(release.min_patcher_version) +
                       "\n";
    for (const FileEntry& file : release.files) {
        text += "FILE\t" + file.path + "\t" + std::to_string(file.size) + "\t" + file.sha256 + "\n";
    }
    for (const DeleteEntry& entry : release.deletes) {
        text += "DELETE\t" + entry.path + "\t" + entry.sha256 + "\n";
    }
    return text;
}

Release parse_manifest(std::string text) {
    if (text.empty() || text.size() > manifest_limit) {
        throw Error("Manifeste tronque ou trop grand");
    }
    if (text.back() != '\n') throw Error("Manifeste tronque ou trop grand");
    // The text ends with a line feed, so it holds as many lines as line feeds.
    std::size_t line_count = 0;
    if (!scan_bytes(text, line_count)) throw Error("Encodage de manifeste invalide");

    // Every view below points into the record's own text, which stays as it is from here on.
    Release release;
    release.text = std::move(text);
    const std::string_view manifest = release.text;

    const std::size_t first_end = manifest.find('\n');
    const std::size_t second_end = manifest.find('\n', first_end + 1);
    if (second_end == std::string_view::npos) throw Error("Format non compatible");
    if (manifest.substr(0, first_end) != format_line) throw Error("Format non compatible");

    std::array<std::string_view, 5> header;
    const std::string_view header_line = manifest.substr(first_end + 1, second_end - first_end - 1);
    if (split_small(header_line, '\t', header) != 5 || header[0] != "RELEASE") {
        throw Error("Entete de publication invalide");
    }

    release.sequence = parse_canonical_number(header[1], max_sequence);
    release.release_id = std::string(header[2]);
    release.label = std::string(header[3]);
    release.min_patcher_version = static_cast<std::uint32_t>(parse_canonical_number(header[4], max_version));
    check_identifier(release.release_id);
    check_identifier(release.label);
    if (release.sequence == 0 || release.min_patcher_version == 0) {
        throw Error("Version zero interdite");
    }

    // Every line but the two headers is an entry; one past the limit is enough to refuse.
    const std::size_t entry_lines = line_count - 2;
    release.files.reserve(std::min(entry_lines, manifest_entry_limit));
    std::vector<SortablePath> paths;
    paths.reserve(std::min(entry_lines, manifest_entry_limit + 1));

    // The lines are checked in order up to the first that breaks a rule of its own. Duplicates
    // are found afterwards by sorting, so that failure waits until they have been looked for.
    std::exception_ptr line_failure;
    for (std::size_t start = second_end + 1; start < manifest.size();) {
        const std::size_t end = ascii_words::find_byte(manifest, '\n', start);
        const std::string_view line = manifest.substr(start, end - start);
        start = end + 1;
        try {
            paths.push_back(SortablePath(parse_entry(line, release)));
        } catch (const Error&) {
            line_failure = std::current_exception();
            break;
        }
        if (paths.size() > manifest_entry_limit) break;
    }

    // Every path here comes from a line before the failing one and from the first 50001
    // entries, so a duplicate among them is the failure that comes first in line order.
    sort_folded(paths);
    const PathSetVerdict verdict = judge_sorted_paths(paths);
    if (verdict.duplicate) throw Error("Chemin duplique ou conflit de casse");
    if (line_failure) std::rethrow_exception(line_failure);
    if (paths.size() > manifest_entry_limit) throw Error("Trop de fichiers");
    if (verdict.folder_conflict) throw Error("Conflit fichier/dossier");
    if (release.files.empty()) throw Error("Publication vide");
    // A release that is mostly deletions does not keep the room reserved for files.
    if (release.files.capacity() > 2 * release.files.size()) release.files.shrink_to_fit();
    return release;
}

}  // namespace valmorine
