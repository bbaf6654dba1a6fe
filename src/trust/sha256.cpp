#include "trust/sha256.h"

#include <vector>

#include "core/error.h"
#include "core/handles.h"
#include "trust/hex.h"
#include "trust/sha256_engine.h"

namespace valmorine {

namespace {
constexpr DWORD block_size = 65536;

std::string digest_text(const detail::Sha256Digest& digest) {
    return hex_encode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}
}  // namespace

std::string sha256_hex(std::string_view bytes) { return digest_text(detail::sha256(bytes)); }

std::string sha256_file_hex(const std::filesystem::path& path) {
    // Other processes may keep the file open for reading or writing meanwhile (a game
    // client, an antivirus); refusing them would make a healthy file look unreadable.
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) throw Error("Lecture pour SHA-256 impossible");

    detail::Sha256Engine engine;
    std::vector<char> block(block_size);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), block.data(), block_size, &read, nullptr)) {
            throw Error("Lecture SHA-256 incomplete");
        }
        if (read == 0) break;
        engine.update(std::string_view(block.data(), read));
    }
    return digest_text(engine.finish());
}

}  // namespace valmorine
