#include "formats/path_rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "formats/ascii_words.h"
#include "formats/folded_order.h"

namespace valmorine {
namespace {

constexpr std::size_t max_path_bytes = 180;

bool is_device_stem(std::string_view stem) {
    if (stem.size() == 3) {
        return folded_equal(stem, "con") || folded_equal(stem, "prn") || folded_equal(stem, "aux") ||
               folded_equal(stem, "nul");
    }
    if (stem.size() == 4 && stem[3] >= '0' && stem[3] <= '9') {
        const std::string_view name = stem.substr(0, 3);
        return folded_equal(name, "com") || folded_equal(name, "lpt");
    }
    return false;
}

// Whether the component's stem (up to its first dot) is a Windows device name. Those stems are
// three or four bytes long, so no more than the first five bytes are looked at.
bool names_device(std::string_view name) {
    if (name.size() < 3) return false;
    switch (ascii_words::fold_char(name[0])) {
        case 'a':
        case 'c':
        case 'l':
        case 'n':
        case 'p': break;
        default: return false;
    }
    std::size_t stem = 0;
    while (stem < name.size() && stem < 5 && name[stem] != '.') ++stem;
    return stem < 5 && is_device_stem(name.substr(0, stem));
}

// Constant data: initialised before first use and never written, so any thread may read it.
constexpr std::array<std::string_view, 23> reserved_names = {
    "kernel32.dll", "user32.dll",   "gdi32.dll",  "ole32.dll",   "oleaut32.dll",     "advapi32.dll",
    "shell32.dll",  "winhttp.dll",  "bcrypt.dll", "crypt32.dll", "comctl32.dll",     "version.dll",
    "imagehlp.dll", "ws2_32.dll",   "winmm.dll",  "imm32.dll",   "ntdll.dll",        "msvcrt.dll",
    "manifest.rpm", "manifest.sig", "self.rpm",   "self.sig",    "valmorinegame.dll"};

// The rules of one component, in their order.
void check_component(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.front() == ' ' || name.back() == '.' || name.back() == ' ' ||
        name.find(" .") != std::string_view::npos) {
        throw Error("Composant de chemin dangereux");
    }
    if (is_device_stem(name.substr(0, name.find('.')))) throw Error("Nom Windows reserve");
}

// Each component in order, the slow way: for a path known to hold a dangerous component, where
// which message comes first matters.
void check_components_in_order(std::string_view path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        check_component(path.substr(start, i - start));
        start = i + 1;
    }
}

// The top bit of each byte of the word that a path may hold.
std::uint64_t allowed_in_word(std::uint64_t word) {
    using namespace ascii_words;
    if ((word & top_bits) != 0) return 0;  // the ranges below hold for ASCII only
    // "-", "." and "/" sit just below the digits; setting the case bit maps A-Z onto a-z and
    // nothing else into it.
    return within(word, '-', '9') | within(word | each_byte(0x20), 'a', 'z') | within(word, ' ', ' ') |
           within(word, '_', '_');
}

// Eight bytes of the path from `base` on, zero past its end.
std::uint64_t word_from(std::string_view path, std::size_t base) {
    if (base + 8 <= path.size()) return ascii_words::load(path.data() + base);
    std::uint64_t word = 0;
    for (std::size_t i = path.size(); i-- > base;) {
        word = (word << 8) | static_cast<unsigned char>(path[i]);
    }
    return word;
}

struct PathScan {
    bool all_allowed = true;
    bool dangerous_pair = false;
    bool device = false;         // some component names a Windows device
    std::size_t last_start = 0;  // of the last component
};

// One pass over the words of the path. It finds whether every byte is allowed; whether any two
// neighbouring bytes make a component dangerous: "//" (an empty component), a component that
// starts or ends with "." or " ", or " ." inside one (a component can only be dangerous through
// such a pair or through the path's first or last byte); and, at each slash, whether the
// component before it names a device.
PathScan scan_path(std::string_view path) {
    using namespace ascii_words;
    PathScan scan;
    std::uint64_t previous_slash = 0;  // the masks of the byte before each byte
    std::uint64_t previous_dot = 0;
    std::uint64_t previous_space = 0;
    for (std::size_t base = 0; base < path.size(); base += 8) {
        const std::uint64_t word = word_from(path, base);
        const std::size_t bytes = std::min<std::size_t>(8, path.size() - base);
        const std::uint64_t real = bytes == 8 ? top_bits : top_bits >> (8 * (8 - bytes));
        if ((allowed_in_word(word) & real) != real) {
            scan.all_allowed = false;
            return scan;
        }
        const std::uint64_t slash = within(word, '/', '/');
        const std::uint64_t dot = within(word, '.', '.');
        const std::uint64_t space = within(word, ' ', ' ');
        const std::uint64_t slash_before = (slash << 8) | previous_slash;
        const std::uint64_t dot_before = (dot << 8) | previous_dot;
        const std::uint64_t space_before = (space << 8) | previous_space;
        if (((slash_before & (slash | dot | space)) | ((dot_before | space_before) & slash) | (space_before & dot)) !=
            0) {
            scan.dangerous_pair = true;
        }
        previous_slash = slash >> 56;
        previous_dot = dot >> 56;
        previous_space = space >> 56;

        for (std::uint64_t slashes = slash; slashes != 0; slashes &= slashes - 1) {
            const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(slashes)) / 8;
            scan.device |= names_device(path.substr(scan.last_start, at - scan.last_start));
            scan.last_start = at + 1;
        }
    }
    scan.device |= names_device(path.substr(scan.last_start));
    return scan;
}

}  // namespace

// The manifest parser runs this on 50000 paths of up to dozens of components each, so the rules
// are judged in one pass over the words of the path and nothing is copied or folded ahead of need.
// Only a path with a dangerous component is walked again, to give the messages in the order the
// components come.
void check_manifest_path(std::string_view path) {
    if (path.empty() || path.size() > max_path_bytes) throw Error("Chemin invalide");
    if (path.front() == '/' || path.back() == '/') throw Error("Chemin invalide");

    const PathScan scan = scan_path(path);
    if (!scan.all_allowed) throw Error("Caractere de chemin interdit");
    const auto edge = [](char c) { return c == '.' || c == ' '; };
    if (scan.dangerous_pair || edge(path.front()) || edge(path.back())) {
        check_components_in_order(path);  // throws: some component is dangerous
    }
    if (scan.device) throw Error("Nom Windows reserve");

    const std::string_view last = path.substr(scan.last_start);
    if (last.size() >= 4 && folded_equal(last.substr(last.size() - 4), ".exe") &&
        !folded_equal(path, "metin2client.exe")) {
        throw Error("Executable additionnel interdit dans le manifeste jeu");
    }
    for (const std::string_view reserved : reserved_names) {
        if (folded_equal(last, reserved)) throw Error("Fichier reserve au systeme ou au patcher");
    }
}

}  // namespace valmorine
