// The patcher's side of the gate protocol for one game session: the handshake, then one
// authorization request at a time, each checked for the session's nonce, replays and its
// destination before a ticket is obtained for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "launch/gate_channel.h"
#include "launch/gate_messages.h"
#include "launch/launch_platform.h"
#include "launch/session_records.h"
#include "launch/wiped_bytes.h"

namespace valmorine {

// Obtains a ticket from the authentication service named by the configuration.
using TicketSource =
    std::function<Ticket(const AuthDestination& destination, std::uint64_t sequence,
                         std::span<const unsigned char, 32> request_id, std::span<const unsigned char, 64> forwarded)>;

// 32 bytes of the system's preferred random generator; "Aleatoire Windows indisponible".
void draw_gate_nonce(std::span<unsigned char, gate_nonce_size> nonce, const LaunchPlatform& platform);

class GateSession {
public:
    GateSession(GateChannel& channel, const SessionRecords& records, AuthDestination destination,
                std::uint64_t sequence, TicketSource tickets,
                const LaunchPlatform& platform = system_launch_platform());

    // Reads the hello before the deadline and answers with the welcome; throws the hello
    // failure, the random generator's or the channel's message.
    void handshake(std::uint32_t game_process_id, std::uint64_t hello_deadline);

    // The first status record, once the installation lock has been released.
    void announce() const;

    // Serves the request waiting on the channel. Throws (ending the session) for an incomplete
    // or malformed request, a replay or a closed channel; refusals are answered instead.
    void serve_request();

    // Told the text of each refused request, after it is recorded, so that the player who
    // started the game learns it while the game runs. It must not throw.
    void on_refusal(std::function<void(const std::string&)> note) { on_refusal_ = std::move(note); }

    // The welcome holds the nonce: wiped when the session ends (and again on destruction).
    void end() noexcept { welcome_.wipe(); }

    const WipedBytes<gate_welcome_size>& welcome() const noexcept { return welcome_; }

private:
    GateChannel& channel_;
    const SessionRecords& records_;
    AuthDestination destination_;
    std::uint64_t sequence_;
    TicketSource tickets_;
    const LaunchPlatform& platform_;
    WipedBytes<gate_welcome_size> welcome_;
    UsedRequestIds used_ids_;
    std::function<void(const std::string&)> on_refusal_;
};

}  // namespace valmorine
