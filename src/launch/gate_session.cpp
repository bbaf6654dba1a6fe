#include "launch/gate_session.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <exception>

#include "core/error.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
constexpr std::uint64_t request_read_ms = 3000;
// These must match fill_gate_response, which puts the result at 4 and the ticket at 40.
constexpr std::size_t response_result_at = 4;
constexpr std::size_t response_ticket_at = 40;
}  // namespace

void draw_gate_nonce(std::span<unsigned char, gate_nonce_size> nonce, const LaunchPlatform& platform) {
    const NTSTATUS status = platform.generate_random(nullptr, nonce.data(), static_cast<ULONG>(nonce.size()),
                                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // NTSTATUS values below zero are warnings and errors; success is zero or above.
    if (status < 0) throw Error("Aleatoire Windows indisponible");
}

GateSession::GateSession(GateChannel& channel, const SessionRecords& records, AuthDestination destination,
                         std::uint64_t sequence, TicketSource tickets, const LaunchPlatform& platform)
    : channel_(channel),
      records_(records),
      destination_(std::move(destination)),
      sequence_(sequence),
      tickets_(std::move(tickets)),
      platform_(platform) {}

void GateSession::handshake(std::uint32_t game_process_id, std::uint64_t hello_deadline) {
    WipedBytes<gate_hello_size> hello;
    // The left side is tested first, so an incomplete hello is never examined; both cases give the
    // same message.
    if (!channel_.read_exact(hello.span(), hello_deadline) || !gate_hello_valid(hello.span(), game_process_id)) {
        throw Error(std::string(gate_hello_failure));
    }
    WipedBytes<gate_nonce_size> nonce;
    draw_gate_nonce(nonce.span(), platform_);
    // The challenge is copied back from the hello, which lets the game match this answer to its
    // own question.
    fill_gate_welcome(welcome_.span(), {.process_id = game_process_id,
                                        .patcher_process_id = GetCurrentProcessId(),
                                        .hello_deadline = hello_deadline,
                                        .challenge = gate_hello_challenge(hello.span()),
                                        .nonce = nonce.span(),
                                        .server_authorization = destination_.server_authorization});
    channel_.write_all(welcome_.span());
}

void GateSession::announce() const {
    records_.write_session_record(record_status,
                                  destination_.server_authorization ? ticket_channel_record : local_channel_record);
}

void GateSession::serve_request() {
    WipedBytes<gate_request_size> request;
    WipedBytes<gate_response_size> response;
    if (!channel_.read_exact(request.span(), GetTickCount64() + request_read_ms)) {
        throw Error(std::string(gate_request_failure));
    }
    check_gate_request(request.span(), gate_welcome_nonce(welcome_.span()));
    const auto request_id = gate_request_id(request.span());
    used_ids_.remember(request_id);

    const WipedBytes<32> no_ticket;
    fill_gate_response(response.span(), gate_granted, request_id, no_ticket.span());
    try {
        check_gate_destination(request.span(), destination_);
        const Ticket ticket = tickets_(destination_, sequence_, request_id, gate_request_forwarded(request.span()));
        records_.write_session_record(
            record_status,
            std::string(ticket_digest_record_prefix) +
                sha256_hex(std::string_view(reinterpret_cast<const char*>(ticket.data()), ticket.size())));
        std::copy(ticket.bytes.begin(), ticket.bytes.end(), response.bytes.begin() + response_ticket_at);
    } catch (const std::exception& refusal) {
        // The ticket goes in last, so a refusal never carries one.
        put_u32(response.span(), response_result_at, gate_refused);
        wipe_bytes(response.span().subspan(response_ticket_at));
        records_.write_session_record(record_error, exception_text(refusal));
        if (on_refusal_) on_refusal_(exception_text(refusal));
    }
    channel_.write_all(response.span());
    request.wipe();
    response.wipe();
}

}  // namespace valmorine
