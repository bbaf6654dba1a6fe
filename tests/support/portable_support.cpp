/*
 * Supplies file contents, test data and source tree paths using only the standard library, so the
 * same code serves Windows and native builds. File and environment failures become exceptions,
 * which end a test instead of letting it go on with empty data.
 */
#include "support/portable_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace valmorine::test {
namespace fs = std::filesystem;

std::string patterned_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    // The last term sets the 64 KiB blocks apart: byte 0 is 7, while byte 65536 is 8, because
    // 65536 * 131 is a multiple of 256 and only the added 1 remains.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7 + i / 65536) & 0xFF);
    return bytes;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    // A bare file name has no parent, and there is then no folder to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string error_message(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& failure) {
        // Only exceptions derived from std::exception become text; anything else passes on to the
        // caller.
        return failure.what();
    }
    return no_error;
}

std::string source_folder() {
    const char* source = std::getenv("VALMORINE_TEST_SOURCE");
    if (source == nullptr || *source == '\0') throw std::runtime_error("VALMORINE_TEST_SOURCE is not set");
    return source;
}

fs::path source_file(const std::string& relative) {
#ifdef _WIN32
    // Wine maps the Unix root to Z:.
    return fs::path("Z:" + source_folder()) / fs::path(relative).make_preferred();
#else
    return fs::path(source_folder()) / relative;
#endif
}

}  // namespace valmorine::test
