/*
 * Writes the request packet, finds the answer in the incoming stream and decides whether it grants
 * a ticket. read_auth_answer knows no socket: it pulls exact byte counts through its callback,
 * using skipped_auth_packet_rest to step over announcement packets. judge_auth_answer then works
 * on the complete buffer, so it must run after a successful read.
 */
#include "launch/auth_messages.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/error.h"
#include "launch/gate_messages.h"

namespace valmorine {

void fill_auth_request(std::span<unsigned char, auth_request_size> out, std::uint64_t sequence,
                       std::span<const unsigned char, 32> request_id, std::span<const unsigned char, 64> forwarded) {
    out[0] = auth_request_header;
    // Offsets: header at 0, sequence at 1 to 8, request identifier at 9 to 40, forwarded bytes at
    // 41 to 104, which fills the 105 bytes exactly.
    put_u64(out, 1, sequence);
    std::copy(request_id.begin(), request_id.end(), out.begin() + 9);
    std::copy(forwarded.begin(), forwarded.end(), out.begin() + 41);
}

int skipped_auth_packet_rest(unsigned char header) {
    switch (header) {
        case 0x2C: return 0;
        case 0xFD: return 1;
        case 0xFF: return 12;
        default: return -1;
    }
}

void read_auth_answer(const std::function<bool(std::span<unsigned char>)>& receive,
                      std::span<unsigned char, auth_answer_size> answer) {
    // Must hold the largest rest that skipped_auth_packet_rest can return, now 12.
    std::array<unsigned char, 12> discarded{};
    unsigned skipped = 0;
    for (;;) {
        if (!receive(answer.first(1))) throw Error(std::string(auth_unreachable_failure));
        if (answer[0] == auth_answer_header) break;
        const int rest = skipped_auth_packet_rest(answer[0]);
        if (rest < 0) throw Error("Extension d'autorisation absente du serveur auth");
        if (rest > 0 && !receive(std::span(discarded).first(static_cast<std::size_t>(rest)))) {
            throw Error(std::string(auth_unreachable_failure));
        }
        // The eighth skipped packet ends the read with an error, so the answer can follow seven at
        // most.
        if (++skipped == max_skipped_auth_packets) throw Error("Reponse d'autorisation absente");
    }
    // The header byte is already in place; the other 69 bytes follow it.
    if (!receive(answer.subspan(1))) throw Error(std::string(auth_unreachable_failure));
}

Ticket judge_auth_answer(std::span<const unsigned char, auth_answer_size> answer,
                         std::span<const unsigned char, 32> request_id) {
    // Offsets: header at 0, status at 1, echoed identifier at 2 to 33, ticket at 34 to 65,
    // validity at 66 to 69. The echo ties the answer to this request.
    const auto echoed = answer.subspan<2, 32>();
    const auto ticket_bytes = answer.subspan<34, 32>();
    const std::uint32_t validity = get_u32(answer, 66);
    const bool accepted =
        answer[1] == 0 && std::equal(echoed.begin(), echoed.end(), request_id.begin()) &&
        std::any_of(ticket_bytes.begin(), ticket_bytes.end(), [](unsigned char b) { return b != 0; }) &&
        validity >= 1 && validity <= 30;
    if (!accepted) throw Error("Autorisation refusee par le serveur");
    Ticket ticket;
    std::copy(ticket_bytes.begin(), ticket_bytes.end(), ticket.bytes.begin());
    return ticket;
}

}  // namespace valmorine
