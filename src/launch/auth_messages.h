// The exchange with the game's authentication service: one request packet, then the answer
// after any of the service's own announcement packets. Plain byte layouts and judgements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "launch/wiped_bytes.h"

namespace valmorine {

inline constexpr std::size_t auth_request_size = 105;
inline constexpr std::size_t auth_answer_size = 70;
inline constexpr unsigned char auth_request_header = 0xE7;
inline constexpr unsigned char auth_answer_header = 0xE8;
inline constexpr unsigned max_skipped_auth_packets = 8;

inline constexpr std::string_view auth_unreachable_failure = "Serveur d'autorisation inaccessible ou incompatible";

void fill_auth_request(std::span<unsigned char, auth_request_size> out, std::uint64_t sequence,
                       std::span<const unsigned char, 32> request_id, std::span<const unsigned char, 64> forwarded);

// The bytes that follow a skipped packet's header (0, 1 or 12), or -1 for a header that is
// neither skipped nor the answer's.
int skipped_auth_packet_rest(unsigned char header);

// Fills `answer` (header included) from the stream, skipping at most 8 announcement packets.
// `receive` fills its buffer whole or answers false (closed, failed or timed out).
void read_auth_answer(const std::function<bool(std::span<unsigned char>)>& receive,
                      std::span<unsigned char, auth_answer_size> answer);

// Status 0, the same request identifier, a non-zero ticket, a validity of 1 to 30; then the
// ticket. Throws "Autorisation refusee par le serveur".
Ticket judge_auth_answer(std::span<const unsigned char, auth_answer_size> answer,
                         std::span<const unsigned char, 32> request_id);

}  // namespace valmorine
