#include "transport/object_download.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "core/error.h"
#include "core/text.h"
#include "files/file_system.h"
#include "files/own_file.h"
#include "trust/hex.h"
#include "trust/sha256.h"
#include "trust/sha256_engine.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The answers that give the object another size than its entry.
constexpr std::string_view other_range = "Content-Range invalide pour reprise";
constexpr std::string_view other_length = "Taille HTTP incompatible";
constexpr std::string_view longer_object = "Objet plus grand que le manifeste";

}  // namespace

// The match is on the text itself, so a check that means a wrong size must throw one of these
// three constants. "Telechargement partiel" matches none, which keeps a cut body apart from a
// wrong object.
bool wrong_object_size(const Error& failure) {
    const std::string_view message = failure.what();
    return message == other_range || message == other_length || message == longer_object;
}

// With a size of 1000, 400 held bytes resume, 1000 go to the digest check and 1001 are discarded.
// An existing empty file also resumes, at offset 0, which sends no Range header.
PartialAction partial_action(bool exists, std::uint64_t held, std::uint64_t size) {
    if (!exists) return PartialAction::start_fresh;
    if (held > size) return PartialAction::discard;
    if (held == size) return PartialAction::check_digest;
    return PartialAction::resume;
}

std::wstring object_request_path(std::wstring_view base_path, std::string_view sha256) {
    return std::wstring(base_path) + L"objects/" + widen_ascii(sha256);
}

std::wstring object_request_headers(std::uint64_t offset) {
    std::wstring headers = L"Accept-Encoding: identity\r\n";
    // Open-ended: the server sends whatever remains of the object.
    if (offset != 0) headers += L"Range: bytes=" + std::to_wstring(offset) + L"-\r\n";
    return headers;
}

// A 200 moves the start back to 0 even after a range request, since its body is the whole object.
// A 206 is refused when no range was asked for.
std::uint64_t accept_status(std::uint32_t status, std::uint64_t offset) {
    if (status == 200) return 0;
    if (status == 206 && offset != 0) return offset;
    throw Error("Objet indisponible ou statut HTTP invalide");
}

std::string expected_content_range(std::uint64_t offset, std::uint64_t size) {
    return "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
}

void check_content_range(std::string_view header, std::uint64_t offset, std::uint64_t size) {
    // The offset test comes first because it also rules out a size of 0, for which size - 1 would
    // wrap around.
    if (offset >= size || header != expected_content_range(offset, size)) {
        throw Error(std::string(other_range));
    }
}

std::uint64_t parse_numeric_header(std::string_view text) {
    // 2^64 - 1 has 20 digits, so a longer text is refused at once; twenty nines pass here and fail
    // below as out of range.
    if (text.empty() || text.size() > 20) throw Error("Entete HTTP numerique invalide");
    for (const char c : text) {
        if (!is_digit(c)) throw Error("Entete HTTP numerique invalide");
    }
    // All digits: only the size can fail now.
    const std::optional<std::uint64_t> value = read_decimal_header(text);
    if (!value) throw Error("Entete HTTP hors limites");
    return *value;
}

void check_content_length(std::string_view header, std::uint64_t missing) {
    if (header.empty()) return;
    if (parse_numeric_header(header) != missing) throw Error(std::string(other_length));
}

void check_content_encoding(std::string_view header) {
    // Any transformation would put bytes on disk that the manifest's digest never covered.
    if (!header.empty() && header != "identity") throw Error("Transformation HTTP interdite");
}

void check_block_fits(std::uint64_t offset, std::uint64_t read, std::uint64_t size) {
    // After the first test the subtraction cannot wrap, whereas offset + read could. At offset 900
    // of 1000, 100 more bytes pass and 101 throw.
    if (offset > size || read > size - offset) throw Error(std::string(longer_object));
}

std::chrono::milliseconds retry_wait(int failed) { return std::chrono::milliseconds(350 * (failed + 1)); }

std::uint64_t temporary_file_size(const fs::path& temporary) {
    return path_exists(temporary) ? file_size_of(temporary) : 0;
}

void run_download_attempts(const FileEntry& entry, const DownloadAttempt& attempt, const CancelPredicate& cancelled,
                           const ProgressCallback& progress, const RetryEnvironment& environment) {
    // Network bytes of the failed attempts, so that `transferred` never goes backwards.
    std::uint64_t carried = 0;
    for (int number = 0;; ++number) {
        std::uint64_t current = 0;
        const ProgressCallback forward = [&](const Progress& record) {
            current = record.transferred;
            Progress shown = record;
            shown.transferred = carried + record.transferred;
            progress(shown);
        };
        try {
            attempt(forward);
            return;
        } catch (const Error&) {
            // If the first attempt last reported 300 bytes, the records of the second count up
            // from 300.
            carried += current;
            // A cancellation must reach the caller now, not after another request.
            if (cancelled() || number == download_attempts - 1) throw;
        }
        progress(Progress{"Nouvelle tentative : " + entry.path, environment.held_bytes(), entry.size, carried});
        environment.wait(retry_wait(number));
    }
}

namespace {

std::string digest_text(const detail::Sha256Digest& digest) {
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The first `length` bytes of the open file into the hash, through `block`.
void hash_held_bytes(HANDLE file, std::uint64_t length, std::span<char> block, detail::Sha256Engine& hash) {
    for (std::uint64_t left = length; left != 0;) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(left, block.size()));
        DWORD got = 0;
        if (!ReadFile(file, block.data(), wanted, &got, nullptr) || got == 0) {
            throw Error("Fichier temporaire verrouille ou inaccessible");
        }
        hash.update(std::string_view(block.data(), got));
        left -= got;
    }
}

}  // namespace

void download_attempt(const Origin& origin, std::wstring_view base_path, const FileEntry& entry,
                      const fs::path& temporary, const CancelPredicate& cancelled, const ProgressCallback& progress,
                      std::string* digest) {
    check_sha256_text(entry.sha256);
    const std::uint64_t size = entry.size;

    // A partial file with another name (a hard link) is never resumed: the server's bytes
    // would be appended to that other file. Only this name goes, and the object starts over.
    if (has_other_links(temporary)) remove_file(temporary);
    const bool exists = path_exists(temporary);
    std::uint64_t offset = exists ? file_size_of(temporary) : 0;
    switch (partial_action(exists, offset, size)) {
        case PartialAction::start_fresh:
        case PartialAction::resume: break;
        case PartialAction::discard:
            remove_file(temporary);
            offset = 0;
            break;
        case PartialAction::check_digest:
            // Finished by an earlier call: nothing to ask the server.
            if (std::string held = sha256_file_hex(temporary); held == entry.sha256) {
                if (digest) *digest = std::move(held);
                return;
            }
            remove_file(temporary);
            offset = 0;
            break;
    }

    HttpExchange exchange = open_exchange(origin, object_request_path(base_path, entry.sha256), update_server_timeouts,
                                          object_request_headers(offset));
    offset = accept_status(exchange.status, offset);
    const bool resumed = offset != 0;
    if (exchange.status == 206) {
        check_content_range(read_header_text(exchange, WINHTTP_QUERY_CONTENT_RANGE), offset, size);
    }
    check_content_length(read_header_text(exchange, WINHTTP_QUERY_CONTENT_LENGTH), size - offset);
    check_content_encoding(read_header_text(exchange, WINHTTP_QUERY_CONTENT_ENCODING));

    // A whole object replaces whatever partial file was there.
    // A resumed file hashed as it goes is read up to the resume point first.
    const DWORD access = digest && offset != 0 ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    UniqueFile file = open_own_file(temporary, access, 0, offset == 0 ? OwnFile::truncate : OwnFile::resume);
    if (!file) throw Error("Fichier temporaire verrouille ou inaccessible");
    try {
        std::array<char, body_block_size> block{};
        const ZeroOnExit wipe(block.data(), block.size());
        std::optional<detail::Sha256Engine> hash;
        if (digest) {
            hash.emplace();
            hash_held_bytes(file.get(), offset, block, *hash);
        }

        LARGE_INTEGER position{};
        position.QuadPart = static_cast<LONGLONG>(offset);
        if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
            !SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN)) {
            throw Error("Positionnement pour reprise impossible");
        }

        std::uint64_t received = 0;
        for (;;) {
            if (cancelled()) throw Error("Telechargement annule");
            const std::uint32_t read = read_body_block(exchange, block.data(), body_block_size);
            check_block_fits(offset, read, size);
            if (read != 0) {
                DWORD written = 0;
                if (!WriteFile(file.get(), block.data(), read, &written, nullptr) || written != read) {
                    throw Error("Ecriture interrompue ou disque plein");
                }
                if (hash) hash->update(std::string_view(block.data(), read));
            }
            offset += read;
            received += read;
            progress(Progress{"Telechargement", offset, size, received});
            if (read == 0) break;
        }
        if (offset != size) throw Error("Telechargement partiel");
        if (!FlushFileBuffers(file.get())) throw Error("Synchronisation du telechargement impossible");
        if (hash) *digest = digest_text(hash->finish());
    } catch (const std::exception&) {
        // What was written is kept, on disk, for the next attempt or the next run.
        FlushFileBuffers(file.get());
        throw;
    }
    // The file closes before the request, connection and session.
    file.reset();
    // A resumed file is only as good as the bytes it started from: what an earlier answer left
    // (a hostile server's endless body cut short) makes the whole file wrong, and resuming it
    // again never mends it. It goes now, and the next attempt fetches the object whole,
    // instead of the run failing on it. A file hashed as it was written needs no second pass.
    if (resumed && (digest ? *digest : sha256_file_hex(temporary)) != entry.sha256) {
        remove_file(temporary);
        throw Error("Integrite du telechargement invalide");
    }
}

}  // namespace valmorine
