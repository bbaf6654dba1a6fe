#include "trust/sha256.h"

#include "core/block_reader.h"
#include "core/error.h"
#include "core/handles.h"
#include "trust/hex.h"
#include "trust/sha256_engine.h"

namespace valmorine {

namespace {
std::string digest_text(const detail::Sha256Digest& digest) {
    return hex_encode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}
}  // namespace

std::string sha256_hex(std::string_view bytes) { return digest_text(detail::sha256(bytes)); }

std::string sha256_file_hex(const std::filesystem::path& path) {
    const UniqueFile file = open_shared_for_reading(path);
    if (!file) throw Error("Lecture pour SHA-256 impossible");

    detail::Sha256Engine engine;
    if (!read_blocks(file, [&](std::string_view block) { engine.update(block); })) {
        throw Error("Lecture SHA-256 incomplete");
    }
    return digest_text(engine.finish());
}

}  // namespace valmorine
