/*
 * Asks the server for an object's block map or for one byte range of the object, each over its own
 * exchange. Both fetches check the digest text before it enters a request path, and the answer's
 * status and headers before the body is read. A missing map is an empty result; other failures
 * leave as exceptions.
 */
#include "transport/range_fetch.h"

#include <windows.h>
#include <winhttp.h>

#include <array>

#include "core/ascii.h"
#include "core/error.h"
#include "formats/block_map.h"
#include "transport/object_download.h"
#include "trust/hex.h"

namespace valmorine {

std::wstring block_map_request_path(std::wstring_view base_path, std::string_view sha256) {
    return std::wstring(base_path) + L"blocks/" + widen_ascii(sha256);
}

// The last position is inclusive, hence the minus one: start 4096 and length 1024 ask for
// bytes=4096-5119. The length must be at least 1.
std::wstring range_request_headers(const ByteRange& range) {
    return L"Accept-Encoding: identity\r\nRange: bytes=" + std::to_wstring(range.start) + L"-" +
           std::to_wstring(range.start + range.length - 1) + L"\r\n";
}

void check_range_answer(std::uint32_t status, std::string_view content_range, std::string_view content_length,
                        std::string_view content_encoding, const ByteRange& range, std::uint64_t size) {
    if (status != 206) throw Error("Plage refusee par le serveur");
    // The order matters: start is known to be below size before the subtraction, so it cannot
    // wrap, and the sums below stay within size. With size 100 and start 90, length 10 needs
    // "bytes 90-99/100" and length 11 is refused.
    if (range.length == 0 || range.start >= size || range.length > size - range.start ||
        content_range != "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) +
                             "/" + std::to_string(size)) {
        throw Error("Content-Range invalide pour une plage");
    }
    check_content_length(content_length, range.length);
    check_content_encoding(content_encoding);
}

std::optional<std::string> fetch_block_map(const Origin& origin, std::wstring_view base_path, const FileEntry& entry,
                                           std::uint64_t& received) {
    check_sha256_text(entry.sha256);
    HttpExchange exchange = open_exchange(origin, block_map_request_path(base_path, entry.sha256),
                                          update_server_timeouts, L"Accept-Encoding: identity\r\n");
    if (exchange.status == 404) return std::nullopt;
    if (exchange.status != 200) throw HttpError(static_cast<std::int32_t>(exchange.status));
    check_content_encoding(read_header_text(exchange, WINHTTP_QUERY_CONTENT_ENCODING));
    // No map is longer: a server cannot make the patcher hold more.
    try {
        std::string map = read_whole_body(exchange, block_map_max_bytes, "Carte de blocs invalide");
        received += exchange.received;
        return map;
    } catch (const std::exception&) {
        // The count lives in the exchange, which is destroyed on the way out, so it is copied
        // before the exception goes on unchanged.
        received += exchange.received;
        throw;
    }
}

void fetch_range(const Origin& origin, std::wstring_view base_path, const FileEntry& entry, const ByteRange& range,
                 const RangeSink& sink, const CancelPredicate& cancelled, std::uint64_t& received) {
    check_sha256_text(entry.sha256);
    HttpExchange exchange = open_exchange(origin, object_request_path(base_path, entry.sha256), update_server_timeouts,
                                          range_request_headers(range));
    check_range_answer(exchange.status, read_header_text(exchange, WINHTTP_QUERY_CONTENT_RANGE),
                       read_header_text(exchange, WINHTTP_QUERY_CONTENT_LENGTH),
                       read_header_text(exchange, WINHTTP_QUERY_CONTENT_ENCODING), range, entry.size);
    std::array<char, body_block_size> block{};
    std::uint64_t taken = 0;
    for (;;) {
        if (cancelled()) throw Error("Telechargement annule");
        const std::uint32_t read = read_body_block(exchange, block.data(), body_block_size);
        received += read;
        // taken never exceeds the range's length, so the difference cannot wrap. Testing before
        // the sink keeps excess bytes from it: with 100 expected and 80 taken, a read of 30
        // throws.
        if (read > range.length - taken) throw Error("Objet plus grand que le manifeste");
        // Only an empty read ends the loop, not a full range, so a body that runs on past the
        // range is still noticed.
        if (read == 0) break;
        sink(std::string_view(block.data(), read));
        taken += read;
    }
    // The body ended early. The sink already holds the first part, so its data counts as complete
    // only when this function returns normally.
    if (taken != range.length) throw Error("Telechargement partiel");
}

}  // namespace valmorine
