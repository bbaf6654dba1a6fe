/*
 * Decides paths, numbers, manifests and UTF-8 texts by repeated simple passes over copied strings,
 * and reports refusals as return values instead of exceptions. manifest_verdict ties the rest
 * together: it checks the bytes, splits the text into lines, reads the release line, runs the
 * path, digest and number checks on each entry, and ends with checks over the whole set of paths.
 * The first failing check gives the message, so changing the order of checks changes the answer
 * for texts with several faults. The helpers signal acceptance with nullptr, manifest_verdict with
 * the word accepted.
 */
#include "literal_rules.h"

#include <algorithm>
#include <array>
#include <set>

namespace valmorine::literal {
namespace {

// Starts with one empty piece, so n separators give n + 1 pieces: an empty text gives one empty
// piece, and a text ending in the separator gives an empty last piece. The field counts checked in
// manifest_verdict rely on this.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces(1);
    for (const char c : text) {
        if (c == separator) {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    return pieces;
}

bool lower_hex_digest(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool identifier(const std::string& text) {
    return !text.empty() && text.size() <= 64 &&
           text.find_first_not_of(
               "0123456789abcdefghijklmnopqrstuvwxyz"
               "ABCDEFGHIJKLMNOPQRSTUVWXYZ.-_") == std::string::npos;
}

// The manifest's numbers: a fault, or the value.
const char* number_fault(const std::string& text, std::uint64_t maximum, std::uint64_t& value) {
    // value is written only on success. A non-digit and a number above the maximum share one
    // message, while an empty text or a leading zero has its own.
    const NumberReading reading = canonical_number(text, maximum);
    if (reading.fault == NumberFault::not_canonical) return "Nombre non canonique";
    if (reading.fault != NumberFault::none) return "Nombre invalide ou hors limites";
    value = reading.value;
    return nullptr;
}

}  // namespace

std::string folded(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return lower;
}

std::size_t shared_folded_prefix(std::string_view a, std::string_view b) {
    const std::string x = folded(a);
    const std::string y = folded(b);
    return static_cast<std::size_t>(std::mismatch(x.begin(), x.end(), y.begin(), y.end()).first - x.begin());
}

const char* path_verdict(std::string_view path) {
    if (path.empty() || path.size() > 180 || path.front() == '/' || path.back() == '/') {
        return "Chemin invalide";
    }
    for (const char c : path) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && std::string_view(" -_./").find(c) == std::string_view::npos) {
            return "Caractere de chemin interdit";
        }
    }
    // Folded before the name checks, so that CON or Kernel32.DLL meets the lower-case lists below.
    const std::string lower = folded(path);
    const std::vector<std::string> components = split(lower, '/');
    for (const std::string& name : components) {
        // An empty name comes from a doubled slash, and the leading dot test covers both . and ..
        // as well as hidden names. The search for a space before a dot matters for the next check:
        // con .txt would have the stem con with a trailing space and slip past the reserved names.
        if (name.empty() || name.front() == '.' || name.front() == ' ' || name.back() == '.' || name.back() == ' ' ||
            name.find(" .") != std::string::npos) {
            return "Composant de chemin dangereux";
        }
        // Cut at the first dot, because Windows reserves a device name whatever extension follows:
        // con.tar.gz has the stem con. Without a dot, find gives npos and the whole name is kept.
        const std::string stem = name.substr(0, name.find('.'));
        // The length test comes first, so stem[3] exists when it is read. com1.txt is refused,
        // com10 is not.
        const bool numbered = stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
                              stem[3] >= '0' && stem[3] <= '9';
        if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || numbered) {
            return "Nom Windows reserve";
        }
    }
    const std::string& last = components.back();
    // The last name is tested but the whole path is compared, so the one allowed executable passes
    // only at the top level and is refused inside a folder.
    if (last.ends_with(".exe") && lower != "metin2client.exe") {
        return "Executable additionnel interdit dans le manifeste jeu";
    }
    const std::array<const char*, 23> names = {
        "kernel32.dll", "user32.dll",   "gdi32.dll",  "ole32.dll",   "oleaut32.dll",     "advapi32.dll",
        "shell32.dll",  "winhttp.dll",  "bcrypt.dll", "crypt32.dll", "comctl32.dll",     "version.dll",
        "imagehlp.dll", "ws2_32.dll",   "winmm.dll",  "imm32.dll",   "ntdll.dll",        "msvcrt.dll",
        "manifest.rpm", "manifest.sig", "self.rpm",   "self.sig",    "valmorinegame.dll"};
    // Only the last component is looked up, so these names are refused in any folder but may still
    // be folder names.
    for (const char* name : names) {
        if (last == name) return "Fichier reserve au systeme ou au patcher";
    }
    return nullptr;
}

NumberReading canonical_number(std::string_view text, std::uint64_t maximum) {
    // A lone 0 is canonical. This runs before the digit check, so 0x1 is reported as not canonical
    // rather than as a non-digit.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return {0, NumberFault::not_canonical};
    }
    // A full pass before any arithmetic, so a long run of nines ending in a letter is a non-digit
    // and not too large.
    for (const char c : text) {
        if (c < '0' || c > '9') return {0, NumberFault::not_digit};
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Both tests run before the step they guard, so nothing wraps. With maximum 9, the text 10
        // stops at its second digit because 1 > 9 / 10 = 0. With maximum 5, the text 9 passes this
        // line and stops below because 9 > 5 - 0.
        if (value > maximum / 10) return {0, NumberFault::too_large};
        value *= 10;
        if (digit > maximum - value) return {0, NumberFault::too_large};
        value += digit;
    }
    return {value, NumberFault::none};
}

std::string manifest_verdict(std::string_view text, Release& release) {
    // Clears what an earlier call left. After a refusal the record may still hold the fields read
    // before the failing check.
    release = Release{};
    if (text.empty() || text.size() > 8388608 || text.back() != '\n') {
        return "Manifeste tronque ou trop grand";
    }
    for (const char c : text) {
        // char may be signed, so the byte is made unsigned before the range test. Carriage returns
        // and bytes of 128 and above are refused here.
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && byte != '\n' && (byte < 32 || byte > 126)) {
            return "Encodage de manifeste invalide";
        }
    }
    std::vector<std::string> lines = split(text, '\n');
    // The text ends in a line feed, so the last piece is empty and is no line. A second final line
    // feed leaves a real empty line, which fails later as an entry.
    lines.pop_back();
    if (lines.size() < 2 || lines[0] != "VALMORINE\t1") return "Format non compatible";

    const std::vector<std::string> header = split(lines[1], '\t');
    if (header.size() != 5 || header[0] != "RELEASE") return "Entete de publication invalide";
    release.text = std::string(text);
    std::uint64_t min_version = 0;
    if (const char* fault = number_fault(header[1], 18446744073709551615ULL, release.sequence)) {
        return fault;
    }
    release.release_id = header[2];
    release.label = header[3];
    if (const char* fault = number_fault(header[4], 4294967295ULL, min_version)) return fault;
    // The maximum passed above is the largest 32-bit value, so the cast loses nothing.
    release.min_patcher_version = static_cast<std::uint32_t>(min_version);
    if (!identifier(release.release_id) || !identifier(release.label)) {
        return "Identifiant de publication invalide";
    }
    if (release.sequence == 0 || release.min_patcher_version == 0) return "Version zero interdite";

    // Folded paths of FILE and DELETE lines together, so a path may appear once across both kinds.
    std::set<std::string> seen;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string> fields = split(lines[i], '\t');
        std::string path;
        // The field count picks the kind before the keyword is read: a DELETE line with a size has
        // four fields and fails the FILE test.
        if (fields.size() == 4) {
            if (fields[0] != "FILE") return "Ligne de manifeste invalide";
            path = fields[1];
            if (const char* fault = path_verdict(path)) return fault;
            // Checked before the size although it stands after it in the line, so a line with both
            // wrong reports the digest.
            if (!lower_hex_digest(fields[3])) return "SHA-256 invalide";
            std::uint64_t size = 0;
            if (const char* fault = number_fault(fields[2], 17179869184ULL, size)) return fault;
            release.files.push_back(FileEntry{path, fields[3], size});
        } else if (fields.size() == 3) {
            if (fields[0] != "DELETE") return "Ligne de manifeste invalide";
            path = fields[1];
            if (const char* fault = path_verdict(path)) return fault;
            if (!lower_hex_digest(fields[2])) return "SHA-256 invalide";
            release.deletes.push_back(DeleteEntry{path, fields[2]});
        } else {
            return "Ligne de manifeste invalide";
        }
        const std::string lower = folded(path);
        // Compares the whole path, so the name is refused at the top level only. It comes before
        // the insertion, so repeating this path still gives the configuration message.
        if (lower == "valmorine.ini") return "Configuration patcher interdite dans le manifeste jeu";
        if (!seen.insert(lower).second) return "Chemin duplique ou conflit de casse";
        // Counted after the insertion, so 50000 paths pass and the next new one fails. A repeated
        // path is reported as a duplicate first.
        if (seen.size() > 50000) return "Trop de fichiers";
    }
    for (const std::string& path : seen) {
        // Tries each parent folder in turn: for a/b/c it looks up a, then a/b. Waiting until the
        // set is complete makes the order of the lines irrelevant.
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            if (seen.contains(path.substr(0, slash))) return "Conflit fichier/dossier";
        }
    }
    if (release.files.empty()) return "Publication vide";
    return "accepted";
}

bool well_formed_utf8(std::string_view text) {
    // Each lead byte range with the ranges its continuation bytes must fall in.
    struct Form {
        unsigned char lead_low, lead_high;
        std::array<std::pair<unsigned char, unsigned char>, 3> next;
        std::size_t length;
    };
    // The narrowed second bytes carry the special rules: A0 after E0 and 90 after F0 shut out
    // overlong forms, 9F after ED shuts out surrogates, and 8F after F4 stops at U+10FFFF. Leads
    // 80 to C1 and F5 to FF appear in no row.
    static const std::array<Form, 9> forms = {{
        {0x00, 0x7F, {}, 1},
        {0xC2, 0xDF, {{{0x80, 0xBF}}}, 2},
        {0xE0, 0xE0, {{{0xA0, 0xBF}, {0x80, 0xBF}}}, 3},
        {0xE1, 0xEC, {{{0x80, 0xBF}, {0x80, 0xBF}}}, 3},
        {0xED, 0xED, {{{0x80, 0x9F}, {0x80, 0xBF}}}, 3},
        {0xEE, 0xEF, {{{0x80, 0xBF}, {0x80, 0xBF}}}, 3},
        {0xF0, 0xF0, {{{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}}, 4},
        {0xF1, 0xF3, {{{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}}, 4},
        {0xF4, 0xF4, {{{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}}, 4},
    }};
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto form = std::find_if(forms.begin(), forms.end(),
                                       [lead](const Form& f) { return lead >= f.lead_low && lead <= f.lead_high; });
        // The length is compared with the bytes left before any continuation byte is read, so a
        // cut sequence is refused without reading past the end.
        if (form == forms.end() || text.size() - i < form->length) return false;
        for (std::size_t k = 1; k < form->length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if (byte < form->next[k - 1].first || byte > form->next[k - 1].second) return false;
        }
        i += form->length;
    }
    return true;
}

}  // namespace valmorine::literal
