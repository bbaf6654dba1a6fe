// The fixed layouts of the channel's messages and the checks on what the game sends.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "launch/gate_messages.h"
#include "support/test_support.h"

namespace valmorine {
namespace {

// Bytes count up from first, so a block copied to a shifted offset no longer compares equal.
// filled<32>(0x40) runs from 0x40 to 0x5F.
template <std::size_t N>
std::array<unsigned char, N> filled(unsigned char first) {
    std::array<unsigned char, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

// Bytes after the magic and the pid stay zero. The pid is written at offset 4: 4660 is 0x1234,
// stored as 34 12 00 00.
std::array<unsigned char, gate_hello_size> hello_from(std::uint32_t pid) {
    std::array<unsigned char, gate_hello_size> hello{'V', 'M', 'G', '1'};
    put_u32(hello, 4, pid);
    return hello;
}

TEST(GateHello, MagicAndPidMustMatch) {
    EXPECT_TRUE(gate_hello_valid(hello_from(4660), 4660));
    EXPECT_FALSE(gate_hello_valid(hello_from(4661), 4660));
    // A fresh hello is built for every byte, so exactly one byte is wrong at a time. A comparison
    // that stopped before the fourth magic byte would accept the last one.
    for (std::size_t i = 0; i < 4; ++i) {
        auto hello = hello_from(4660);
        hello[i] ^= 0x20;
        EXPECT_FALSE(gate_hello_valid(hello, 4660)) << "magic byte " << i;
    }
}

TEST(GateWelcome, FieldsAtTheirOffsetsLittleEndian) {
    // The two blocks share no value (0x40 to 0x5F, 0x80 to 0x9F), so swapping challenge and nonce
    // would show.
    const auto challenge = filled<32>(0x40);
    const auto nonce = filled<32>(0x80);
    std::array<unsigned char, gate_welcome_size> welcome{};
    fill_gate_welcome(welcome, {.process_id = 0x01020304,
                                .patcher_process_id = 0x0A0B0C0D,
                                .hello_deadline = 0x1122334455667788ull,
                                .challenge = challenge,
                                .nonce = nonce,
                                .server_authorization = true});
    // The head is 4 bytes of magic, two 4-byte pids and the 8-byte deadline, which makes 20. The
    // deadline starts at offset 12 with its lowest byte, 0x88, so it is not aligned on 8 bytes.
    const unsigned char expected_head[20] = {'V',  'M',  'G',  '1',  0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C,
                                             0x0B, 0x0A, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::memcmp(welcome.data(), expected_head, 20), 0);
    EXPECT_EQ(std::memcmp(welcome.data() + 20, challenge.data(), 32), 0);
    EXPECT_EQ(std::memcmp(welcome.data() + 52, nonce.data(), 32), 0);
    // The flag follows the nonce (52 + 32 = 84) and takes four bytes, not one.
    EXPECT_EQ(get_u32(welcome, 84), 1u);
    EXPECT_EQ(std::memcmp(gate_welcome_nonce(welcome).data(), nonce.data(), 32), 0);

    // The same buffer is filled again, so the 1 left by the first call has to be overwritten, not
    // merely left unset.
    fill_gate_welcome(welcome, {.challenge = challenge, .nonce = nonce, .server_authorization = false});
    EXPECT_EQ(get_u32(welcome, 84), 0u);
}

// Builds a well-formed request that a test then spoils or reads back. Offsets: magic 0, kind 4,
// nonce 8, identifier 40, host 72, port 328, forwarded bytes 332.
struct RequestBuilder {
    std::array<unsigned char, gate_request_size> bytes{'V', 'M', 'G', '1'};
    explicit RequestBuilder(const std::array<unsigned char, 32>& nonce, std::string_view host = "auth.example",
                            std::uint32_t port = 11000) {
        put_u32(bytes, 4, 1);
        std::memcpy(bytes.data() + 8, nonce.data(), 32);
        std::memset(bytes.data() + 40, 0x33, 32);
        // No terminator is copied: the zero after the host comes from the zeroed array. The host
        // must therefore stay under 256 bytes, or it would reach the port at 328.
        std::memcpy(bytes.data() + 72, host.data(), host.size());
        put_u32(bytes, 328, port);
        std::memcpy(bytes.data() + 332, "forward", 7);
    }
};

TEST(GateRequest, ChecksInTheirOrder) {
    const auto nonce = filled<32>(0x10);
    struct Case {
        const char* name;
        // The lambdas below capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*spoil)(std::array<unsigned char, gate_request_size>&);
        bool valid;
    };
    // The text fields need a zero inside their own bounds. The host covers 72 to 327: 255 letters
    // leave byte 327 as terminator and pass, 256 leave none and fail. The forwarded field behaves
    // the same with 63 and 64. The nonce covers 8 to 39, so both of its ends are tried.
    const Case cases[] = {
        {"well formed", [](auto&) {}, true},
        {"magic", [](auto& r) { r[3] = '2'; }, false},
        {"kind 0", [](auto& r) { put_u32(r, 4, 0); }, false},
        {"kind 2", [](auto& r) { put_u32(r, 4, 2); }, false},
        {"first nonce byte", [](auto& r) { r[8] ^= 1; }, false},
        {"last nonce byte", [](auto& r) { r[39] ^= 1; }, false},
        {"host fills its 256 bytes", [](auto& r) { std::memset(r.data() + 72, 'h', 256); }, false},
        {"host ends on its last byte", [](auto& r) { std::memset(r.data() + 72, 'h', 255); }, true},
        {"forwarded fills its 64 bytes", [](auto& r) { std::memset(r.data() + 332, 'f', 64); }, false},
        {"forwarded ends on its last byte", [](auto& r) { std::memset(r.data() + 332, 'f', 63); }, true},
    };
    for (const Case& c : cases) {
        // Rebuilt for every case, so one case's damage does not carry into the next.
        RequestBuilder request(nonce);
        c.spoil(request.bytes);
        EXPECT_EQ(test::error_message([&] { check_gate_request(request.bytes, nonce); }),
                  c.valid ? test::no_error : "Requete d'autorisation moteur invalide")
            << c.name;
    }
}

TEST(GateRequest, FieldsAreReadFromTheirOffsets) {
    const auto nonce = filled<32>(0);
    // The port is above 65535 on purpose: reading two bytes would give 0x2345. The mixed case
    // shows that the host is returned as sent, without folding.
    RequestBuilder request(nonce, "Auth.Example", 0x00012345);
    EXPECT_EQ(gate_request_host(request.bytes), "Auth.Example");
    EXPECT_EQ(gate_request_port(request.bytes), 0x12345u);
    EXPECT_EQ(gate_request_id(request.bytes)[0], 0x33);
    EXPECT_EQ(gate_request_id(request.bytes)[31], 0x33);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gate_request_forwarded(request.bytes).data()), 7), "forward");
}

TEST(GateDestination, OnlyTheConfiguredServiceWithTicketsOn) {
    const auto nonce = filled<32>(0);
    const AuthDestination configured{true, "auth.example", 11000};
    struct Case {
        const char* host;
        std::uint32_t port;
        bool tickets;
        bool accepted;
    };
    // Case is ignored in the host, but a trailing dot makes it another host. The last row is the
    // configured destination itself, refused because tickets are off.
    const Case cases[] = {
        {"auth.example", 11000, true, true},   {"AUTH.Example", 11000, true, true},
        {"auth.example", 11001, true, false},  {"auth.example.", 11000, true, false},
        {"other.example", 11000, true, false}, {"", 11000, true, false},
        {"auth.example", 11000, false, false},
    };
    for (const Case& c : cases) {
        RequestBuilder request(nonce, c.host, c.port);
        AuthDestination destination = configured;
        destination.server_authorization = c.tickets;
        EXPECT_EQ(test::error_message([&] { check_gate_destination(request.bytes, destination); }),
                  c.accepted ? test::no_error : "Destination auth differente de la configuration Builder")
            << c.host << ":" << c.port << " tickets " << c.tickets;
    }
}

TEST(GateResponse, FieldsAtTheirOffsets) {
    const auto id = filled<32>(0x20);
    const auto ticket = filled<32>(0x90);
    std::array<unsigned char, gate_response_size> response{};
    // The ticket is copied even with a refused result, so a caller that refuses must pass zeros
    // itself.
    fill_gate_response(response, gate_refused, id, ticket);
    EXPECT_EQ(std::memcmp(response.data(), "VMG1", 4), 0);
    EXPECT_EQ(get_u32(response, 4), 1u);
    EXPECT_EQ(std::memcmp(response.data() + 8, id.data(), 32), 0);
    EXPECT_EQ(std::memcmp(response.data() + 40, ticket.data(), 32), 0);
}

TEST(UsedRequestIds, RefusesAReplayAndTheRequestBeyond4096) {
    UsedRequestIds used;
    std::array<unsigned char, 32> id{};
    for (std::uint32_t n = 0; n < 4096; ++n) {
        put_u32(id, 0, n);
        used.remember(id);
    }
    EXPECT_EQ(used.size(), 4096u);
    // This identifier is new, so the refusal comes from the count alone. The message is the same
    // as for a replay.
    put_u32(id, 0, 4096);
    EXPECT_EQ(test::error_message([&] { used.remember(id); }), "Autorisation reutilisee");

    // A second set is needed because the full one refuses new identifiers too, which would hide
    // the reason for the refusal.
    UsedRequestIds fresh;
    put_u32(id, 0, 7);
    fresh.remember(id);
    EXPECT_EQ(test::error_message([&] { fresh.remember(id); }), "Autorisation reutilisee");
    // Changing the last byte makes a new identifier, so all 32 bytes count, not just the number at
    // the front.
    id[31] = 1;
    EXPECT_EQ(test::error_message([&] { fresh.remember(id); }), test::no_error);
}

}  // namespace
}  // namespace valmorine
