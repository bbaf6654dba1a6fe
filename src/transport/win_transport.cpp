/*
 * Serves metadata, whole objects, block maps and byte ranges from one approved origin over
 * WinHTTP. The constructor runs the URL policy once and keeps the widened host and base path with
 * the port and scheme; each call then builds an Origin from these members, which also lends the
 * shared line meter and the stop predicate. Whole objects go through one retry loop whether or not
 * a digest is wanted, while maps and ranges are handed straight to the free functions of the same
 * names.
 */
#include "transport/win_transport.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/error.h"
#include "core/text.h"
#include "formats/url_policy.h"
#include "transport/http_exchange.h"
#include "transport/object_download.h"
#include "transport/range_fetch.h"

namespace valmorine {

namespace {

// Names are matched whole and with exact case, so nothing but these fixed words is ever appended
// to the base path.
bool is_metadata_resource(std::string_view resource) {
    return resource == "manifest.rpm" || resource == "manifest.sig" || resource == "self.rpm" ||
           resource == "self.sig" || resource == "launcher.txt" || resource == "next.rpm" || resource == "next.sig";
}

// The news file must never hold up a verification for long.
Timeouts metadata_timeouts(std::string_view resource) {
    if (resource == "launcher.txt") return {3000, 3000, 3000, 3000};
    return update_server_timeouts;
}

// no-cache makes caches on the way check with the server before they answer, so that an old
// manifest is not paired with a newer signature. identity asks for the bytes as they are, without
// compression.
constexpr std::wstring_view metadata_headers = L"Cache-Control: no-cache\r\nAccept-Encoding: identity\r\n";

// The platform's splitter must take the URL: its refusal (an unknown scheme, a malformed URL)
// is reported with its error code.
void require_platform_split(std::string_view url) {
    const std::wstring wide = widen_ascii(url);
    URL_COMPONENTS components{};
    // WinHttpCrackUrl reads the structure's size first and requires it to be set.
    components.dwStructSize = sizeof(components);
    // Lengths of -1 ask for every component as a pointer into `wide`.
    components.dwSchemeLength = static_cast<DWORD>(-1);
    components.dwHostNameLength = static_cast<DWORD>(-1);
    components.dwUserNameLength = static_cast<DWORD>(-1);
    components.dwPasswordLength = static_cast<DWORD>(-1);
    components.dwUrlPathLength = static_cast<DWORD>(-1);
    components.dwExtraInfoLength = static_cast<DWORD>(-1);
    // Only success or failure matters here: the component pointers lead into `wide` and end with
    // it, and the split that is used comes from split_url.
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &components)) {
        throw_tls_error();
    }
}

}  // namespace

ApprovedOrigin approve_url(std::string_view url, OriginMode mode) {
    check_url_bytes(url);
    // The platform's refusals first; then the portable splitting, which the publishing tool
    // applies too, decides what is admitted.
    require_platform_split(url);
    return admit_origin(split_url(url), mode);
}

WinTransport::WinTransport(std::string_view url, OriginMode mode) {
    const ApprovedOrigin origin = approve_url(url, mode);
    secure_ = origin.secure;
    host_ = widen_ascii(origin.host);
    port_ = origin.port;
    base_path_ = widen_ascii(origin.base_path);
}

// The result borrows the meter and the address of stop_, so it must not outlive this transport. An
// unset stop_ is passed as null, because calling an empty std::function throws. No lock guards
// stop_, so set it before calls run on other threads.
Origin WinTransport::origin() const { return {host_, port_, secure_, meter_.get(), stop_ ? &stop_ : nullptr}; }

std::string WinTransport::fetch_metadata(std::string_view resource, std::uint32_t limit) {
    if (!is_metadata_resource(resource)) throw Error("Ressource metadata interdite");

    HttpExchange exchange = open_exchange(origin(), base_path_ + widen_ascii(resource),
                                          metadata_timeouts(resource), metadata_headers);
    // Any other status, a 206 or 304 included, ends here with its code, before the body is read.
    if (exchange.status != 200) throw HttpError(static_cast<std::int32_t>(exchange.status));

    return read_whole_body(exchange, limit, "Metadata trop grande");
}

void WinTransport::download_object(const FileEntry& entry, const std::filesystem::path& temporary,
                                   const CancelPredicate& cancelled, const ProgressCallback& progress) {
    download_with_retries(entry, temporary, cancelled, progress, nullptr);
}

std::optional<std::string> WinTransport::download_hashed(const FileEntry& entry, const std::filesystem::path& temporary,
                                                         const CancelPredicate& cancelled,
                                                         const ProgressCallback& progress) {
    std::string digest;
    download_with_retries(entry, temporary, cancelled, progress, &digest);
    return digest;
}

void WinTransport::download_with_retries(const FileEntry& entry, const std::filesystem::path& temporary,
                                         const CancelPredicate& cancelled, const ProgressCallback& progress,
                                         std::string* digest) const {
    // Refused before any request: an empty predicate or callback would otherwise throw
    // std::bad_function_call in the middle of a download.
    if (!cancelled || !progress) {
        throw std::invalid_argument("download_object needs a cancellation predicate and a progress callback");
    }
    const Origin origin = this->origin();
    // Each attempt reports through the callback the retry loop hands it, not directly through the
    // caller's, and all attempts share the one `digest`, null when no hash is wanted.
    const DownloadAttempt attempt = [&](const ProgressCallback& attempt_progress) {
        download_attempt(origin, base_path_, entry, temporary, cancelled, attempt_progress, digest);
    };
    // The size is read from the disk at each question, since an attempt can change the temporary
    // file.
    const RetryEnvironment environment{[&] { return temporary_file_size(temporary); },
                                       [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
    run_download_attempts(entry, attempt, cancelled, progress, environment);
}

std::optional<std::string> WinTransport::fetch_block_map(const FileEntry& entry, std::uint64_t& received) {
    // The namespace is needed: the bare name would find this member function instead of the free
    // one.
    return valmorine::fetch_block_map(origin(), base_path_, entry, received);
}

void WinTransport::fetch_range(const FileEntry& entry, const ByteRange& range, const RangeSink& sink,
                               const CancelPredicate& cancelled, std::uint64_t& received) {
    valmorine::fetch_range(origin(), base_path_, entry, range, sink, cancelled, received);
}

}  // namespace valmorine
