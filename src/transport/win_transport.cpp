#include "transport/win_transport.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/error.h"
#include "core/text.h"
#include "transport/http_exchange.h"
#include "transport/object_download.h"

namespace valmorine {

namespace {

constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/";

// Percent-encoding, queries, fragments, user information and IPv6 literals all need a byte
// outside this set, so none of them can reach the parser.
bool url_bytes_allowed(std::string_view url) {
    for (const char byte : url) {
        if (url_alphabet.find(byte) == std::string_view::npos) return false;
    }
    return true;
}

bool is_metadata_resource(std::string_view resource) {
    return resource == "manifest.rpm" || resource == "manifest.sig" || resource == "self.rpm" ||
           resource == "self.sig" || resource == "launcher.txt";
}

// The news file must never hold up a verification for long.
Timeouts metadata_timeouts(std::string_view resource) {
    if (resource == "launcher.txt") return {3000, 3000, 3000, 3000};
    return {10000, 10000, 15000, 15000};
}

constexpr std::wstring_view metadata_headers =
    L"Cache-Control: no-cache\r\nAccept-Encoding: identity\r\n";

}  // namespace

WinTransport::WinTransport(std::string_view url, bool development) {
    if (url.empty() || !url_bytes_allowed(url)) throw Error("URL approuvee absente ou invalide");

    const std::wstring wide = widen_ascii(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // Lengths of -1 ask for every component as a pointer into `wide`.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUserNameLength = static_cast<DWORD>(-1);
    parts.dwPasswordLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
        throw_tls_error();
    }

    const auto component = [](const wchar_t* text, DWORD length) {
        return text == nullptr ? std::wstring() : std::wstring(text, length);
    };
    const std::wstring host = component(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring path = component(parts.lpszUrlPath, parts.dwUrlPathLength);

    const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    // Plain HTTP only for a server on this machine, and only while developing.
    const bool loopback_http = development && parts.nScheme == INTERNET_SCHEME_HTTP &&
                               (host == L"localhost" || host == L"127.0.0.1");
    const bool bare_origin = !host.empty() && parts.dwUserNameLength == 0 &&
                             parts.dwPasswordLength == 0 && parts.dwExtraInfoLength == 0;
    if (!(https || loopback_http) || !bare_origin) {
        throw Error("Seule une origine HTTPS approuvee est autorisee");
    }

    secure_ = https;
    host_ = host;
    port_ = parts.nPort;
    base_path_ = path;
    if (base_path_.empty() || base_path_.back() != L'/') base_path_ += L'/';
}

std::string WinTransport::fetch_metadata(std::string_view resource, std::uint32_t limit) {
    if (!is_metadata_resource(resource)) throw Error("Ressource metadata interdite");

    HttpExchange exchange =
        open_exchange({host_, port_, secure_}, base_path_ + widen_ascii(resource),
                      metadata_timeouts(resource), metadata_headers);
    if (exchange.status != 200) throw HttpError(static_cast<std::int32_t>(exchange.status));

    std::string body;
    std::array<char, body_block_size> block{};
    const ZeroOnExit wipe(block.data(), block.size());
    for (;;) {
        const std::uint32_t read = read_body_block(exchange, block.data(), body_block_size);
        // Checked before appending, so no more than the limit is ever held.
        if (body.size() + read > limit) throw Error("Metadata trop grande");
        if (read == 0) break;
        body.append(block.data(), read);
    }
    return body;
}

void WinTransport::download_object(const FileEntry& entry, const std::filesystem::path& temporary,
                                   const CancelPredicate& cancelled,
                                   const ProgressCallback& progress) {
    if (!cancelled || !progress) {
        throw std::invalid_argument("download_object needs a cancellation predicate and a progress callback");
    }
    const Origin origin{host_, port_, secure_};
    const DownloadAttempt attempt = [&](const ProgressCallback& attempt_progress) {
        download_attempt(origin, base_path_, entry, temporary, cancelled, attempt_progress);
    };
    const RetryEnvironment environment{
        [&] { return temporary_file_size(temporary); },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
    run_download_attempts(entry, attempt, cancelled, progress, environment);
}

}  // namespace valmorine
