/*
 * Accepts a manifest path by returning and refuses it by throwing at the first broken rule. Size,
 * outer slashes and bytes are tested on the path as given. An ASCII lower-cased copy is then cut
 * at its slashes for the component checks, and its last name is compared with the refused names.
 * Because of that folding, the literals compared here have to be lower case.
 */
#include "release/path_rules.h"

#include <array>
#include <string>

#include "core/error.h"
#include "core/ascii.h"

namespace valmorine {
namespace {

constexpr std::size_t max_path_bytes = 180;

bool allowed_byte(char c) {
    return c == ' ' || c == '-' || c == '.' || c == '/' || c == '_' || (c >= '0' && c <= '9') ||
           (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Expects a lower-cased name without extension. "com1" has four bytes and a final digit, so it is
// refused; "com10" has five and passes.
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

void check_component(std::string_view component) {
    // The empty test comes first because front() and back() need at least one byte; "a//b"
    // produces such an empty component. Refusing a leading dot also refuses "." and "..".
    if (component.empty() || component.front() == '.' || component.front() == ' ' ||
        component.back() == '.' || component.back() == ' ' ||
        component.find(" .") != std::string_view::npos) {
        throw Error("Composant de chemin dangereux");
    }
    // The stem ends at the first dot, so "nul.tar.gz" is tested as "nul"; without a dot, npos
    // makes substr take the whole component.
    if (is_device_stem(component.substr(0, component.find('.')))) throw Error("Nom Windows reserve");
}

}  // namespace

void check_manifest_path(std::string_view path) {
    if (path.empty() || path.size() > max_path_bytes) throw Error("Chemin invalide");
    if (path.front() == '/' || path.back() == '/') throw Error("Chemin invalide");
    for (char c : path) {
        if (!allowed_byte(c)) throw Error("Caractere de chemin interdit");
    }

    const std::string folded = ascii_lower(path);
    const std::string_view view(folded);
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = view.find('/', start);
        check_component(view.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }

    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is the last
    // name.
    const std::string_view last = view.substr(view.rfind('/') + 1);
    // The whole path is compared, not the last name, so the one accepted .exe must lie at the
    // root; the same name in a subfolder is refused.
    if (last.size() >= 4 && last.substr(last.size() - 4) == ".exe" && view != "metin2client.exe") {
        throw Error("Executable additionnel interdit dans le manifeste jeu");
    }
    for (std::string_view reserved : reserved_names) {
        if (last == reserved) throw Error("Fichier reserve au systeme ou au patcher");
    }
}

}  // namespace valmorine
