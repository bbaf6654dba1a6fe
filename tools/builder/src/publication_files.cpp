/*
 * Converts paths to and from UTF-8 text with forward slashes, and reads whole files under a size
 * cap with errors that name the path.
 */
#include "publication_files.h"

#include <fstream>

#include "core/error.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

std::string utf8_path(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

fs::path path_from_utf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string read_file(const fs::path& path, std::uint64_t limit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw Error("Lecture impossible : " + utf8_path(path));
    std::string bytes;
    char block[65536];
    // The last, short read sets the end-of-file state, but its gcount bytes are appended before
    // the loop tests it.
    while (file) {
        file.read(block, sizeof(block));
        bytes.append(block, static_cast<std::size_t>(file.gcount()));
        // A file of exactly limit bytes passes.
        if (bytes.size() > limit) throw Error("Fichier trop grand : " + utf8_path(path));
    }
    if (file.bad()) throw Error("Lecture incomplete : " + utf8_path(path));
    return bytes;
}
void rethrow_with(const std::exception& failure, std::string_view culprit) {
    throw Error(std::string(failure.what()) + " : " + std::string(culprit));
}

}  // namespace valmorine::builder
