// The authentication service's side of the exchange, as a hostile or broken service may send it:
// announcement packets, the answer, or anything else, judged against the steps written plainly.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "launch/auth_messages.h"

namespace valmorine {
namespace {

// The packets as the steps read them from the stream; returns the verdict and fills the answer.
std::string plain_read(std::string_view stream, const std::array<unsigned char, 32>& request_id,
                       std::array<unsigned char, 32>& ticket) {
    // Count of bytes consumed so far; it never passes the stream's end, so the subtraction in
    // `take` cannot wrap.
    std::size_t at = 0;
    const auto take = [&](std::size_t count) {
        if (stream.size() - at < count) return false;
        at += count;
        return true;
    };
    // Each pass consumes one header byte and then that packet's remaining bytes; only 0xE8 leaves
    // the loop towards the answer.
    for (unsigned skipped = 0;;) {
        if (!take(1)) return std::string(auth_unreachable_failure);
        const auto header = static_cast<unsigned char>(stream[at - 1]);
        if (header == 0xE8) break;
        std::size_t rest = 0;
        if (header == 0xFD) {
            rest = 1;
        } else if (header == 0xFF) {
            rest = 12;
        } else if (header != 0x2C) {
            return "Extension d'autorisation absente du serveur auth";
        }
        // Checked before the packet is counted, so an eighth packet cut short gives the
        // unreachable verdict, not the absent one.
        if (!take(rest)) return std::string(auth_unreachable_failure);
        // Seven whole packets may precede the answer; the eighth ends the reading even if 0xE8
        // comes next.
        if (++skipped == 8) return "Reponse d'autorisation absente";
    }
    // Steps back onto the 0xE8 header, so offsets count from it: 1 status, 2-33 request id, 34-65
    // ticket, 66-69 validity, 70 bytes in all.
    const std::size_t answer_at = at - 1;
    if (!take(69)) return std::string(auth_unreachable_failure);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(stream[answer_at + i]); };
    // Little-endian: 1E 00 00 00 gives 30, the highest accepted value. The top byte is widened
    // first because shifting a promoted int by 24 could reach its sign bit.
    const std::uint32_t validity =
        byte(66) | byte(67) << 8 | byte(68) << 16 | static_cast<std::uint32_t>(byte(69)) << 24;
    bool ticket_zero = true;
    for (std::size_t i = 0; i < 32; ++i) {
        // Filled before the verdict is known, so the caller may use it only after "accepted".
        ticket[i] = byte(34 + i);
        ticket_zero &= ticket[i] == 0;
    }
    bool same_id = true;
    for (std::size_t i = 0; i < 32; ++i) same_id &= byte(2 + i) == request_id[i];
    if (byte(1) != 0 || !same_id || ticket_zero || validity < 1 || validity > 30) {
        return "Autorisation refusee par le serveur";
    }
    return "accepted";
}

}  // namespace
}  // namespace valmorine

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    FuzzedDataProvider input(data, size);
    std::array<unsigned char, 32> request_id{};
    // An input under 32 bytes leaves the rest of the id zero and the stream empty.
    input.ConsumeData(request_id.data(), request_id.size());
    const std::string stream = input.ConsumeRemainingBytesAsString();

    // The socket, as the service's bytes arrive: a read is whole or fails.
    std::size_t at = 0;
    const auto receive = [&](std::span<unsigned char> buffer) {
        // A failed read consumes nothing, as with `take` in `plain_read`.
        if (stream.size() - at < buffer.size()) return false;
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), buffer.size(), buffer.begin());
        at += buffer.size();
        return true;
    };
    std::array<unsigned char, auth_answer_size> answer{};
    Ticket ticket;
    const std::string verdict = fuzz::outcome([&] {
        read_auth_answer(receive, answer);
        ticket = judge_auth_answer(answer, request_id);
    });
    std::array<unsigned char, 32> expected_ticket{};
    const std::string expected = plain_read(stream, request_id, expected_ticket);
    fuzz::require(verdict == expected, "the answer is read and judged as the steps do",
                  verdict + " | plainly: " + expected);
    // After a refusal `ticket` was never assigned, while `expected_ticket` may already hold bytes,
    // so comparing them would fail wrongly.
    if (verdict == "accepted") {
        fuzz::require(std::equal(expected_ticket.begin(), expected_ticket.end(), ticket.bytes.begin()),
                      "the ticket is the answer's");
    }
    return 0;
}
