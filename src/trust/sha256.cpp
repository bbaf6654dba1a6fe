/*
 * Computes SHA-256 digests of memory, of a file by its path and of an already open handle, as
 * hexadecimal text. The file forms all end in digest_of, which feeds the blocks of one read to one
 * engine; they differ in who opens the file, who owns the buffer and whether the read can be
 * abandoned.
 */
#include "trust/sha256.h"

#include <vector>

#include "core/block_reader.h"
#include "core/error.h"
#include "core/handles.h"
#include "trust/hex.h"
#include "trust/sha256_engine.h"
#include "trust/sha256_open_file.h"

namespace valmorine {

namespace {
std::string digest_text(const detail::Sha256Digest& digest) {
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::optional<std::string> digest_of(const UniqueFile& file, std::span<char> buffer,
                                     const std::function<bool()>& abandon, ReadAhead ahead) {
    detail::Sha256Engine engine;
    switch (read_blocks(
        file, buffer,
        [&](std::string_view block) {
            // Asked after a block is hashed, the question precedes the next block; the one before
            // the first block is left to the callers.
            engine.update(block);
            return !abandon();
        },
        ahead)) {
        // The engine is finished only at the end of the file, so the digest of a partial read
        // never gets out.
        case ReadEnd::end_of_file: return digest_text(engine.finish());
        case ReadEnd::stopped: return std::nullopt;
        case ReadEnd::failed: break;
    }
    throw Error("Lecture SHA-256 incomplete");
}
}  // namespace

std::string sha256_hex(std::string_view bytes) { return digest_text(detail::sha256(bytes)); }

std::string sha256_file_hex(const std::filesystem::path& path) {
    std::vector<char> buffer(read_block_bytes);
    // The dereference relies on the predicate: it never answers true, so the empty result, which
    // stands for an abandoned read, does not occur.
    return *sha256_file_hex(path, buffer, [] { return false; });
}

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path, std::span<char> buffer,
                                           const std::function<bool()>& abandon, ReadAhead ahead) {
    // Asked before the file is opened, so work already abandoned does not touch the disk.
    if (abandon()) return std::nullopt;
    const UniqueFile file = open_shared_for_reading(path, ahead);
    if (!file) throw Error("Lecture pour SHA-256 impossible");
    return digest_of(file, buffer, abandon, ahead);
}

std::optional<std::string> sha256_open_file_hex(const UniqueFile& file, std::span<char> buffer,
                                                const std::function<bool()>& abandon, ReadAhead ahead) {
    if (abandon()) return std::nullopt;
    return digest_of(file, buffer, abandon, ahead);
}

std::string sha256_open_file_hex(const UniqueFile& file) {
    std::vector<char> buffer(read_block_bytes);
    return *digest_of(
        file, buffer, [] { return false; }, ReadAhead::none);
}

}  // namespace valmorine
