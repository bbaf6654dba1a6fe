// Downloading one content-addressed object into a temporary file, with resume and retries.
// The decisions (what to do with a partial file, which answers are acceptable, when to try
// again) are plain functions; only download_attempt touches the network and the disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/progress.h"
#include "formats/manifest.h"
#include "transport/http_exchange.h"

namespace valmorine {

// What an attempt does with the temporary file it finds before asking the server.
enum class PartialAction {
    start_fresh,   // nothing there: download from byte 0
    resume,        // shorter than the object: ask for the rest
    discard,       // longer than the object: delete it, download from byte 0
    check_digest,  // exactly the object's size: keep it if its digest is right
};

PartialAction partial_action(bool exists, std::uint64_t held, std::uint64_t size);

// "objects/" and the digest under the origin's base path.
std::wstring object_request_path(std::wstring_view base_path, std::string_view sha256);

// Identity only; an open range from `offset` when something is already held.
std::wstring object_request_headers(std::uint64_t offset);

// Where the body starts in the file: 0 for a whole object (200), `offset` for the rest of
// one (206 to a range request). Anything else throws.
std::uint64_t accept_status(std::uint32_t status, std::uint64_t offset);

// The only Content-Range a 206 may carry: "bytes <offset>-<size-1>/<size>".
std::string expected_content_range(std::uint64_t offset, std::uint64_t size);
void check_content_range(std::string_view header, std::uint64_t offset, std::uint64_t size);

// 1 to 20 decimal digits, leading zeros allowed, at most 2^64 - 1.
std::uint64_t parse_numeric_header(std::string_view text);

// An empty header is an absent one and passes.
void check_content_length(std::string_view header, std::uint64_t missing);
void check_content_encoding(std::string_view header);

// A block of `read` bytes may not take the file past the object's size.
void check_block_fits(std::uint64_t offset, std::uint64_t read, std::uint64_t size);

// Whether a download failed because the server's object has another size than its entry (the
// answer's length or range, or more bytes than the size): the object is wrong and will be the
// same next time. A connection that ends early is not this: the network may be at fault.
[[nodiscard]] bool wrong_object_size(const Error& failure);

// One request: runs to the end of the object or throws, reporting "Telechargement" records
// whose `transferred` counts this attempt's network bytes only.
using DownloadAttempt = std::function<void(const ProgressCallback& progress)>;

inline constexpr int download_attempts = 3;

// The pause after failed attempt `failed` (0 or 1): 350 ms, then 700 ms.
std::chrono::milliseconds retry_wait(int failed);

// The size of the temporary file, 0 when there is none (file-system errors name "exists"
// or "file_size").
std::uint64_t temporary_file_size(const std::filesystem::path& temporary);

struct RetryEnvironment {
    std::function<std::uint64_t()> held_bytes;  // current size of the temporary file
    std::function<void(std::chrono::milliseconds)> wait;
};

// Runs up to three attempts. Records reach `progress` with the network bytes of failed
// attempts added; before each new attempt a "Nouvelle tentative : " record is sent. A
// cancellation, the last attempt's failure and any exception that is not an Error are
// rethrown unchanged.
void run_download_attempts(const FileEntry& entry, const DownloadAttempt& attempt, const CancelPredicate& cancelled,
                           const ProgressCallback& progress, const RetryEnvironment& environment);

// One attempt against the server: resumes or replaces `temporary`, streams the body into it
// block by block and flushes it. The bytes written stay in the file on every failure. With
// `digest`, the file's SHA-256 is taken as the blocks are written (a resumed file's earlier
// bytes read once first) and left there, so that nobody reads the file again to check it.
void download_attempt(const Origin& origin, std::wstring_view base_path, const FileEntry& entry,
                      const std::filesystem::path& temporary, const CancelPredicate& cancelled,
                      const ProgressCallback& progress, std::string* digest = nullptr);

}  // namespace valmorine
