#include "release/path_rules.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/error.h"

namespace valmorine {
namespace {

constexpr std::size_t max_path_bytes = 180;

bool allowed_byte(char c) {
    return c == ' ' || c == '-' || c == '.' || c == '/' || c == '_' || (c >= '0' && c <= '9') ||
           (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool is_device_stem(std::string_view stem) {
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
    if (stem.size() == 4 && (stem.substr(0, 3) == "com" || stem.substr(0, 3) == "lpt")) {
        return stem[3] >= '0' && stem[3] <= '9';
    }
    return false;
}

// Constant data: initialised before first use and never written, so any thread may read it.
constexpr std::array<std::string_view, 23> reserved_names = {
    "kernel32.dll", "user32.dll",   "gdi32.dll",     "ole32.dll",   "oleaut32.dll",
    "advapi32.dll", "shell32.dll",  "winhttp.dll",   "bcrypt.dll",  "crypt32.dll",
    "comctl32.dll", "version.dll",  "imagehlp.dll",  "ws2_32.dll",  "winmm.dll",
    "imm32.dll",    "ntdll.dll",    "msvcrt.dll",    "manifest.rpm", "manifest.sig",
    "self.rpm",     "self.sig",     "valmorinegame.dll"};

// Inline searches rather than string_view::find: a deep path has dozens of tiny components and
// the manifest parser checks 50000 paths, so a library call per component would dominate.
void check_component(std::string_view component) {
    const bool space_before_dot =
        std::adjacent_find(component.begin(), component.end(),
                           [](char a, char b) { return a == ' ' && b == '.'; }) != component.end();
    if (component.empty() || component.front() == '.' || component.front() == ' ' ||
        component.back() == '.' || component.back() == ' ' || space_before_dot) {
        throw Error("Composant de chemin dangereux");
    }
    const auto stem_end = std::find(component.begin(), component.end(), '.');
    if (is_device_stem(std::string_view(component.begin(), stem_end))) {
        throw Error("Nom Windows reserve");
    }
}

}  // namespace

void check_manifest_path(std::string_view path) {
    if (path.empty() || path.size() > max_path_bytes) throw Error("Chemin invalide");
    if (path.front() == '/' || path.back() == '/') throw Error("Chemin invalide");

    // Folded on the stack: this runs for every manifest entry and must not allocate.
    std::array<char, max_path_bytes> buffer;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (!allowed_byte(path[i])) throw Error("Caractere de chemin interdit");
        buffer[i] = fold(path[i]);
    }
    const std::string_view folded(buffer.data(), path.size());

    std::size_t start = 0;  // of the current component
    for (std::size_t i = 0; i < folded.size(); ++i) {
        if (folded[i] == '/') {
            check_component(folded.substr(start, i - start));
            start = i + 1;
        }
    }
    const std::string_view last = folded.substr(start);
    check_component(last);

    if (last.ends_with(".exe") && folded != "metin2client.exe") {
        throw Error("Executable additionnel interdit dans le manifeste jeu");
    }
    for (std::string_view reserved : reserved_names) {
        if (last == reserved) throw Error("Fichier reserve au systeme ou au patcher");
    }
}

}  // namespace valmorine
