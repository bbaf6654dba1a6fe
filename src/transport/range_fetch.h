// What the delta transfer asks of the update server: the block map published beside a large
// object, and byte ranges of the object. Both are only ever a shortcut: any failure here sends
// the caller back to the whole-object download.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "formats/block_match.h"
#include "formats/manifest.h"
#include "transport/http_exchange.h"
#include "transport/transport.h"

namespace valmorine {

// "blocks/" and the object's digest under the origin's base path.
std::wstring block_map_request_path(std::wstring_view base_path, std::string_view sha256);

// Identity only, and the closed range of `range`.
std::wstring range_request_headers(const ByteRange& range);

// A range answer must be 206 with exactly "bytes <first>-<last>/<size>", a Content-Length (when
// sent) of the range's length and no transformation. A server that ignores Range (200) fails
// here, before any byte of the whole object is read.
void check_range_answer(std::uint32_t status, std::string_view content_range, std::string_view content_length,
                        std::string_view content_encoding, const ByteRange& range, std::uint64_t size);

// The map of the entry's object, at most block_map_max_bytes; nothing when the server has none
// (404: a publication older than maps). Other statuses throw HttpError. The body bytes read
// are added to `received`, also when the body then fails.
std::optional<std::string> fetch_block_map(const Origin& origin, std::wstring_view base_path, const FileEntry& entry,
                                           std::uint64_t& received);

// One request for `range` of the entry's object; every byte goes to `sink`, and exactly the
// range's length arrives or it throws. Each block read is added to `received` before it is
// checked or handed on, so a block past the range counts too.
void fetch_range(const Origin& origin, std::wstring_view base_path, const FileEntry& entry, const ByteRange& range,
                 const RangeSink& sink, const CancelPredicate& cancelled, std::uint64_t& received);

}  // namespace valmorine
