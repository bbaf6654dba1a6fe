// One GET exchange with the update server over WinHTTP, with the connection settings that
// every transport operation shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "transport/line_meter.h"
#include "transport/low_speed.h"
#include "transport/read_size.h"
#include "transport/request_events.h"
#include "transport/winhttp_handles.h"

namespace valmorine {

// Milliseconds for each network phase.
struct Timeouts {
    int resolve = 0;
    int connect = 0;
    int send = 0;
    int receive = 0;
};

// The update server's manifest, signatures, descriptor and objects: 10 s to resolve and to
// connect, 15 s to send and for each receive.
inline constexpr Timeouts update_server_timeouts{10000, 10000, 15000, 15000};

struct Origin {
    std::wstring_view host;
    std::uint16_t port = 0;
    bool secure = true;
    LineMeter* meter = nullptr;  // told how long each answer and each whole body took, when set
    // When set, every wait of the exchange also ends on it ("Annule"), within one 50 ms slice
    // of the wait: a server that holds its answer does not hold a caller that leaves.
    const CancelPredicate* stop = nullptr;
};

// An answered request. Members close in reverse order: request, connection, session.
struct HttpExchange {
    UniqueInternet session;
    UniqueInternet connection;
    UniqueInternet request;
    std::shared_ptr<RequestEvents> events;
    std::chrono::milliseconds read_limit{0};  // for each wait on the body
    ReadPace reads;                           // the size of reads that ask no question first
    CancelPredicate stop;                     // the origin's, or empty
    std::uint32_t status = 0;
    std::uint64_t received = 0;  // body bytes read so far
    // The Content-Length, when the response carries one that reads as a number: a body that
    // ends before it was cut, whatever the platform made of the cut.
    std::optional<std::uint64_t> announced;
    LowSpeedWatch pace{transfer_low_speed, LowSpeedWatch::Clock::now()};
    LineMeter* meter = nullptr;
    MeteredBody metered;  // this body among those flowing at once, when there is a meter
    std::chrono::steady_clock::time_point asked;  // when the request started
    std::chrono::steady_clock::time_point body_start;
};

// The most header bytes a response may bring. The update server's answers carry a few short
// headers; without a bound, a server that never ends its header block fills the memory.
inline constexpr std::uint32_t max_response_header_bytes = 65536;

// Opens a session, connection and GET request for `path`, sends `headers` (a block of
// CR LF-terminated lines, sent with its exact length) with no body, waits for the response
// and reads its status. No redirect is followed, no cookie or credential is sent, only
// TLS 1.2 is allowed, and the body is never decoded. The whole header block must arrive
// within the receive time-out and hold at most max_response_header_bytes, or the request
// fails ("Erreur HTTPS/TLS: " with 12002, or 12182 for the size, also when the process grows
// by more than a header block can need while it arrives). A step given up has its connection
// ended, so that the platform stops reading for it.
HttpExchange open_exchange(const Origin& origin, std::wstring_view path, const Timeouts& timeouts,
                           std::wstring_view headers);

// Both operations stream the body through one buffer of this size.
inline constexpr std::uint32_t body_block_size = 65536;

// Reads up to `capacity` bytes of the body; 0 means the body has ended. A body slower than
// the low-speed rule fails as a time-out; one that ends short of its Content-Length fails as
// the reset connection it was (12030).
std::uint32_t read_body_block(HttpExchange& exchange, void* buffer, std::uint32_t capacity);

// The whole body, at most `limit` bytes; a longer one throws `too_large` before anything past
// the limit is held.
std::string read_whole_body(HttpExchange& exchange, std::size_t limit, const char* too_large);

// 1 to 20 decimal digits, leading zeros allowed, at most 2^64 - 1; anything else reads as none.
std::optional<std::uint64_t> read_decimal_header(std::string_view text);

// A response header (a WINHTTP_QUERY_* index) as UTF-8 text up to its first zero
// character; an absent header reads as empty.
std::string read_header_text(const HttpExchange& exchange, unsigned long query);

// Response bytes do not outlive their use on the stack.
class ZeroOnExit {
public:
    ZeroOnExit(void* memory, std::size_t size) : memory_(memory), size_(size) {}
    ~ZeroOnExit() { SecureZeroMemory(memory_, size_); }
    ZeroOnExit(const ZeroOnExit&) = delete;
    ZeroOnExit& operator=(const ZeroOnExit&) = delete;

private:
    void* memory_;
    std::size_t size_;
};

// The two failure texts of the transport, with the thread's last error code: one for calls
// that return a handle, one for calls that return a success flag (where certificate,
// handshake, time-out and reset failures surface).
[[noreturn]] void throw_winhttp_error();
[[noreturn]] void throw_tls_error();
[[noreturn]] void throw_tls_error(unsigned long code);

}  // namespace valmorine
