#include "transport/http_exchange.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "transport/memory_growth.h"

namespace valmorine {

void throw_winhttp_error() {
    const DWORD code = GetLastError();
    throw Error("Erreur WinHTTP: " + std::to_string(code));
}

void throw_tls_error() { throw_tls_error(GetLastError()); }

void throw_tls_error(unsigned long code) { throw Error("Erreur HTTPS/TLS: " + std::to_string(code)); }

namespace {

void set_dword_option(HINTERNET handle, DWORD option, DWORD value) {
    if (!WinHttpSetOption(handle, option, &value, sizeof(value))) throw_tls_error();
}

// Waits for the step started after `arm`; a failure or a time-out travels as a failed call,
// the caller's stop as "Annule" (asked with `give_up`, about every 50 ms). A step given up goes
// on inside the platform, reading, until its connection ends.
std::uint32_t await_step(RequestEvents& events, std::chrono::milliseconds limit, const CancelPredicate& stop,
                         const std::function<unsigned long()>& give_up = {}) {
    bool stopped = false;
    std::function<unsigned long()> ask = give_up;
    if (stop) {
        ask = [&]() -> unsigned long {
            if (give_up) {
                if (const unsigned long code = give_up(); code != 0) return code;
            }
            if (!stop()) return 0;
            stopped = true;
            return ERROR_WINHTTP_OPERATION_CANCELLED;
        };
    }
    const RequestEvents::Completion completion = events.wait(limit, ask);
    if (completion.abandoned) events.tear_down();
    if (stopped) throw Error("Annule");
    if (completion.failed) throw_tls_error(completion.error);
    return completion.value;
}

// While a header block arrives: the process may not grow by more than a header block can
// ever need (Wine keeps each line of it, several bytes of memory for each byte received),
// whatever the platform does with the header size option.
constexpr std::uint64_t header_block_memory = 32u << 20;

std::function<unsigned long()> header_memory_bound(const MemoryGrowth& growth) {
    return [&growth]() -> unsigned long {
        return growth.bytes() > header_block_memory ? ERROR_WINHTTP_HEADER_SIZE_OVERFLOW : 0;
    };
}

// The size of the header block as the platform kept it (status line included).
std::uint64_t header_block_bytes(HINTERNET request) {
    DWORD length = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &length,
                        WINHTTP_NO_HEADER_INDEX);
    return length / sizeof(wchar_t);
}

}  // namespace

HttpExchange open_exchange(const Origin& origin, std::wstring_view path, const Timeouts& timeouts,
                           std::wstring_view headers) {
    const std::wstring host(origin.host);
    const std::wstring object(path);
    const auto asked = std::chrono::steady_clock::now();
    HttpExchange exchange;
    if (origin.stop != nullptr) exchange.stop = *origin.stop;

    // Asynchronous, so that every wait has a deadline of this side's.
    exchange.session.reset(WinHttpOpen(L"ValmorinePatcher/1", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!exchange.session) throw_winhttp_error();
    if (!WinHttpSetTimeouts(exchange.session.get(), timeouts.resolve, timeouts.connect, timeouts.send,
                            timeouts.receive)) {
        throw_tls_error();
    }
    // TLS 1.2 alone; certificate validation stays the platform's, nothing relaxed.
    set_dword_option(exchange.session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);

    exchange.connection.reset(WinHttpConnect(exchange.session.get(), host.c_str(), origin.port, 0));
    if (!exchange.connection) throw_winhttp_error();

    exchange.request.reset(WinHttpOpenRequest(exchange.connection.get(), L"GET", object.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              origin.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!exchange.request) throw_winhttp_error();
    // A redirect must reach the caller's status check instead of leaving the origin.
    set_dword_option(exchange.request.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    set_dword_option(exchange.request.get(), WINHTTP_OPTION_DISABLE_FEATURE,
                     WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION);
    // The receive time-out bounds each read of the body, not the wait for the header block
    // (Wine, for one, waits for it without end): that wait gets the same bound of its own,
    // here and by the deadline below, which also holds where the platform ignores both
    // options (Wine does).
    set_dword_option(exchange.request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                     static_cast<DWORD>(timeouts.receive));
    set_dword_option(exchange.request.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, max_response_header_bytes);
    exchange.events = RequestEvents::attach(exchange.request.get());
    exchange.read_limit = std::chrono::milliseconds(timeouts.receive);
    RequestEvents& events = *exchange.events;

    const std::wstring block(headers);
    events.arm();
    const BOOL sent = block.empty()
                          ? WinHttpSendRequest(exchange.request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                               WINHTTP_NO_REQUEST_DATA, 0, 0, events.context())
                          : WinHttpSendRequest(exchange.request.get(), block.c_str(), static_cast<DWORD>(block.size()),
                                               WINHTTP_NO_REQUEST_DATA, 0, 0, events.context());
    if (!sent) throw_tls_error();
    // Resolving, connecting, the handshake and sending have their own time-outs; the sum
    // bounds them all should one of them not hold. Wine reads the header block in this step.
    const MemoryGrowth growth;
    await_step(events, std::chrono::milliseconds(timeouts.resolve + timeouts.connect + timeouts.send),
               exchange.stop, header_memory_bound(growth));

    events.arm();
    if (!WinHttpReceiveResponse(exchange.request.get(), nullptr)) throw_tls_error();
    await_step(events, exchange.read_limit, exchange.stop, header_memory_bound(growth));
    if (header_block_bytes(exchange.request.get()) > max_response_header_bytes) {
        throw_tls_error(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);
    }

    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(exchange.request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        throw_tls_error();
    }
    exchange.status = status;
    exchange.announced = read_decimal_header(read_header_text(exchange, WINHTTP_QUERY_CONTENT_LENGTH));
    // The body's pace is measured from the end of the header block.
    exchange.pace = LowSpeedWatch(transfer_low_speed, LowSpeedWatch::Clock::now());
    exchange.body_start = std::chrono::steady_clock::now();
    exchange.asked = asked;
    exchange.meter = origin.meter;
    if (origin.meter) {
        exchange.metered = MeteredBody(*origin.meter, exchange.body_start);
        origin.meter->request_answered(
            std::chrono::duration_cast<std::chrono::microseconds>(exchange.body_start - asked));
    }
    return exchange;
}

std::uint32_t read_body_block(HttpExchange& exchange, void* buffer, std::uint32_t capacity) {
    RequestEvents& events = *exchange.events;
    const DWORD block = std::min<DWORD>(capacity, RequestEvents::landing_size);
    DWORD wanted = exchange.reads.direct_read(block);
    if (wanted == 0) {
        // Only what has arrived is asked for: a read of a whole block may wait until the block
        // is full (Wine's does), and a trickle would then never come back to be measured.
        events.arm();
        if (!WinHttpQueryDataAvailable(exchange.request.get(), nullptr)) throw_tls_error();
        const DWORD available = await_step(events, exchange.read_limit, exchange.stop);
        wanted = available == 0 ? block : std::min<DWORD>(available, block);
    }
    events.arm();
    if (!WinHttpReadData(exchange.request.get(), events.landing(), wanted, nullptr)) throw_tls_error();
    const DWORD read = std::min<DWORD>(await_step(events, exchange.read_limit, exchange.stop), wanted);
    std::memcpy(buffer, events.landing(), read);
    SecureZeroMemory(events.landing(), read);
    exchange.received += read;
    const auto now = std::chrono::steady_clock::now();
    exchange.reads.note(exchange.received, now);
    // Wine's sockets now and then report a reset connection as its orderly end (a receive of
    // 0 bytes with no error), and WinHTTP then ends the body: the length is the only witness.
    if (read == 0 && exchange.announced && exchange.received < *exchange.announced) {
        throw_tls_error(ERROR_WINHTTP_CONNECTION_ERROR);
    }
    if (read == 0 && exchange.meter) {
        exchange.metered.close();
        exchange.meter->body_received(exchange.received,
                                      std::chrono::duration_cast<std::chrono::microseconds>(now - exchange.body_start),
                                      std::chrono::duration_cast<std::chrono::microseconds>(now - exchange.asked));
    }
    if (read != 0) exchange.metered.flowing(exchange.received, now);
    // The end of the body is not a slow read.
    if (read != 0 && exchange.pace.too_slow(exchange.received, now)) {
        throw_tls_error(ERROR_WINHTTP_TIMEOUT);
    }
    return read;
}

std::string read_whole_body(HttpExchange& exchange, std::size_t limit, const char* too_large) {
    std::string body;
    std::array<char, body_block_size> block{};
    const ZeroOnExit wipe(block.data(), block.size());
    for (;;) {
        const std::uint32_t read = read_body_block(exchange, block.data(), body_block_size);
        // Checked before appending, so no more than the limit is ever held.
        if (body.size() + read > limit) throw Error(too_large);
        if (read == 0) break;
        body.append(block.data(), read);
    }
    return body;
}

std::optional<std::uint64_t> read_decimal_header(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string read_header_text(const HttpExchange& exchange, unsigned long query) {
    // Without a buffer the platform only reports the length in bytes; none means absent.
    DWORD length = 0;
    WinHttpQueryHeaders(exchange.request.get(), query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &length,
                        WINHTTP_NO_HEADER_INDEX);
    if (length == 0) return {};

    // Whole UTF-16 units plus one; the text ends at its first zero unit inside the buffer.
    const DWORD bytes = (length & ~DWORD{1}) + 2;
    std::vector<wchar_t> text(bytes / sizeof(wchar_t), L'\0');
    DWORD capacity = bytes;
    if (!WinHttpQueryHeaders(exchange.request.get(), query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &capacity,
                             WINHTTP_NO_HEADER_INDEX)) {
        throw_tls_error();
    }
    const auto end = std::find(text.begin(), text.end(), L'\0');
    return utf16_to_utf8(std::wstring_view(text.data(), static_cast<std::size_t>(end - text.begin())));
}

}  // namespace valmorine
