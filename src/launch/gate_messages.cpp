/*
 * Packs and unpacks the channel's messages at fixed offsets and applies the rules a request must
 * meet. The readers return views into the caller's buffer, so they copy nothing and stay valid
 * only as long as that buffer. Request checks run in stages: form and nonce first, then replay,
 * then destination. Each stage reports failure by throwing its own message, while the hello check
 * returns a bool. Replay detection is the one part that keeps state between calls.
 */
#include "launch/gate_messages.h"

#include <algorithm>
#include <cstring>

#include "core/ascii.h"
#include "core/error.h"
#include "trust/hex.h"

namespace valmorine {
namespace {

constexpr unsigned char magic[4] = {'V', 'M', 'G', '1'};

// Compares 4 bytes without looking at the span's size; the callers pass fixed-size messages of at
// least 40 bytes.
bool magic_matches(ConstByteSpan message) { return std::memcmp(message.data(), magic, 4) == 0; }
void put_magic(ByteSpan out) { std::memcpy(out.data(), magic, 4); }

bool holds_zero_byte(ConstByteSpan field) { return std::find(field.begin(), field.end(), 0) != field.end(); }

// Request layout.
constexpr std::size_t request_kind_at = 4;
// Each field starts where the previous one ends: 8 + 32 = 40, 40 + 32 = 72, 72 + 256 = 328, 328 +
// 4 = 332, and 332 + 64 = 396, which is gate_request_size. Changing one size moves every offset
// after it.
constexpr std::size_t request_nonce_at = 8;
constexpr std::size_t request_id_at = 40;
constexpr std::size_t request_host_at = 72;
constexpr std::size_t request_host_size = 256;
constexpr std::size_t request_port_at = 328;
constexpr std::size_t request_forwarded_at = 332;
constexpr std::size_t request_forwarded_size = 64;

}  // namespace

void put_u32(ByteSpan out, std::size_t offset, std::uint32_t value) {
    // Shifting instead of copying memory fixes the byte order whatever the host uses: 0x01020304
    // is stored as 04 03 02 01.
    for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

void put_u64(ByteSpan out, std::size_t offset, std::uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i) out[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t get_u32(ConstByteSpan in, std::size_t offset) {
    std::uint32_t value = 0;
    // The cast comes before the shift because a plain byte would be promoted to signed int, and
    // 0x80 shifted by 24 would reach its sign bit.
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[offset + i]) << (8 * i);
    return value;
}

std::uint64_t get_u64(ConstByteSpan in, std::size_t offset) {
    std::uint64_t value = 0;
    // Shifts go up to 56 here, so each byte must be widened to 64 bits first.
    for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(in[offset + i]) << (8 * i);
    return value;
}

bool gate_hello_valid(std::span<const unsigned char, gate_hello_size> hello, std::uint32_t game_process_id) {
    // The identifier the sender declares must be that of the game being served, not merely a
    // well-formed number.
    return magic_matches(hello) && get_u32(hello, 4) == game_process_id;
}

std::span<const unsigned char, 32> gate_hello_challenge(std::span<const unsigned char, gate_hello_size> hello) {
    return hello.subspan<8, 32>();
}

void fill_gate_welcome(std::span<unsigned char, gate_welcome_size> out, const GateWelcomeFields& fields) {
    // The fields cover the whole message without gaps: 4 + 4 + 4 + 8 + 32 + 32 + 4 = 88 bytes, so
    // no earlier content of the buffer is sent.
    put_magic(out);
    put_u32(out, 4, fields.process_id);
    put_u32(out, 8, fields.patcher_process_id);
    put_u64(out, 12, fields.hello_deadline);
    std::copy(fields.challenge.begin(), fields.challenge.end(), out.begin() + 20);
    std::copy(fields.nonce.begin(), fields.nonce.end(), out.begin() + 52);
    put_u32(out, 84, fields.server_authorization ? 1 : 0);
}

std::span<const unsigned char, gate_nonce_size> gate_welcome_nonce(
    std::span<const unsigned char, gate_welcome_size> welcome) {
    // 52 must stay the offset at which fill_gate_welcome copies the nonce.
    return welcome.subspan<52, gate_nonce_size>();
}

std::span<const unsigned char, 32> gate_request_id(std::span<const unsigned char, gate_request_size> request) {
    return request.subspan<request_id_at, 32>();
}

std::span<const unsigned char, 64> gate_request_forwarded(std::span<const unsigned char, gate_request_size> request) {
    return request.subspan<request_forwarded_at, request_forwarded_size>();
}

std::uint32_t gate_request_port(std::span<const unsigned char, gate_request_size> request) {
    return get_u32(request, request_port_at);
}

std::string_view gate_request_host(std::span<const unsigned char, gate_request_size> request) {
    const auto field = request.subspan<request_host_at, request_host_size>();
    // Without a zero byte, end is the end of the field and the text is all 256 bytes; the search
    // never runs into the port.
    const auto end = std::find(field.begin(), field.end(), 0);
    return std::string_view(reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(end - field.begin()));
}

void check_gate_request(std::span<const unsigned char, gate_request_size> request,
                        std::span<const unsigned char, gate_nonce_size> nonce) {
    // The nonce ties the request to this session's welcome. Requiring a zero byte limits the host
    // to 255 characters and the forwarded text to 63.
    const bool valid = magic_matches(request) && get_u32(request, request_kind_at) == gate_request_kind &&
                       std::equal(nonce.begin(), nonce.end(), request.begin() + request_nonce_at) &&
                       holds_zero_byte(request.subspan<request_host_at, request_host_size>()) &&
                       holds_zero_byte(request.subspan<request_forwarded_at, request_forwarded_size>());
    if (!valid) throw Error(std::string(gate_request_failure));
}

void check_gate_destination(std::span<const unsigned char, gate_request_size> request,
                            const AuthDestination& configured) {
    // The host is compared without regard to ASCII case, so "LOGIN" matches "login", but the port
    // must be equal over all 32 bits.
    const bool acceptable = configured.server_authorization &&
                            ascii_lower(gate_request_host(request)) == ascii_lower(configured.host) &&
                            gate_request_port(request) == configured.port;
    if (!acceptable) throw Error(std::string(gate_destination_failure));
}

void fill_gate_response(std::span<unsigned char, gate_response_size> out, std::uint32_t result,
                        std::span<const unsigned char, 32> request_id, std::span<const unsigned char, 32> ticket) {
    put_magic(out);
    // Result at 4, identifier at 8 and ticket at 40 fill the 72 bytes; GateSession later rewrites
    // the result and ticket in place at these same offsets.
    put_u32(out, 4, result);
    std::copy(request_id.begin(), request_id.end(), out.begin() + 8);
    std::copy(ticket.begin(), ticket.end(), out.begin() + 40);
}

void UsedRequestIds::remember(std::span<const unsigned char, 32> request_id) {
    std::string text = hex_encode(std::string_view(reinterpret_cast<const char*>(request_id.data()), 32));
    // Identifiers are never evicted, since a forgotten one could be served again. Once 4096 are
    // held, the next request throws even if its identifier is new.
    if (ids_.size() >= gate_max_request_ids || ids_.contains(text)) {
        std::fill(text.begin(), text.end(), '\0');
        throw Error(std::string(gate_replay_failure));
    }
    ids_.insert(std::move(text));
}

}  // namespace valmorine
