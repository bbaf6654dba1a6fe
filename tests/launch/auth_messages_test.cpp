// The packets of the authentication service: the request layout, the announcements skipped
// before the answer, and the judgement of the answer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "launch/auth_messages.h"
#include "support/test_support.h"

namespace valmorine {
namespace {
using namespace std::string_literals;

std::array<unsigned char, 32> id_of(unsigned char fill) {
    std::array<unsigned char, 32> id{};
    id.fill(fill);
    return id;
}

// Lays out the 70 bytes of an answer: header at 0, status at 1, request id at 2 to 33, ticket at
// 34 to 65 and validity at 66 to 69. The id and the ticket are each one byte repeated 32 times, so
// a test names them by a single number.
std::string answer(unsigned char status, unsigned char id, unsigned char ticket, std::uint32_t validity) {
    std::string bytes(70, '\0');
    bytes[0] = '\xE8';
    bytes[1] = static_cast<char>(status);
    bytes.replace(2, 32, std::string(32, static_cast<char>(id)));
    bytes.replace(34, 32, std::string(32, static_cast<char>(ticket)));
    // Writes the validity lowest byte first: 0x0100001E becomes 1E 00 00 01.
    for (int i = 0; i < 4; ++i) bytes[66 + i] = static_cast<char>(validity >> (8 * i));
    return bytes;
}

// Reads from the stream as the client does; returns the error message or the answer bytes.
std::string read_from(const std::string& stream) {
    std::size_t at = 0;
    std::array<unsigned char, auth_answer_size> out{};
    const std::string message = test::error_message([&] {
        read_auth_answer(
            [&](std::span<unsigned char> bytes) {
                // A read gives all the bytes asked for or none, and a failed one leaves the
                // position alone. Because the position moves only after this check, it never
                // passes the end of the stream and the subtraction cannot wrap.
                if (stream.size() - at < bytes.size()) return false;
                std::memcpy(bytes.data(), stream.data() + at, bytes.size());
                at += bytes.size();
                return true;
            },
            out);
    });
    if (message != test::no_error) return message;
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

TEST(AuthRequest, FieldsAtTheirOffsets) {
    std::array<unsigned char, 64> forwarded{};
    std::memcpy(forwarded.data(), "account", 7);
    // A non-zero last byte after a run of zeros shows that the field is copied whole and not as a
    // string ending at the first zero.
    forwarded[63] = 0x7F;
    std::array<unsigned char, auth_request_size> request{};
    fill_auth_request(request, 0x0102030405060708ull, id_of(0x44), forwarded);
    EXPECT_EQ(request[0], 0xE7);
    const unsigned char sequence[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(request.data() + 1, sequence, 8), 0);
    EXPECT_EQ(std::memcmp(request.data() + 9, id_of(0x44).data(), 32), 0);
    EXPECT_EQ(std::memcmp(request.data() + 41, forwarded.data(), 64), 0);
}

TEST(AuthAnswer, AnnouncementsAreSkippedUpToSeven) {
    const std::string good = answer(0, 1, 2, 30);
    // This announcement takes 13 bytes, the 0xFD one 2 and the 0x2C one 1. The filler is 0x01, a
    // header the client refuses, so skipping too few bytes ends in the unknown header message
    // instead of passing unnoticed.
    const std::string skip_ff = "\xFF"s + std::string(12, '\x01');
    const std::string skip_fd = "\xFD\x09"s;
    const std::string skip_2c = "\x2C"s;
    std::string seven;
    // Even turns add the one-byte packet and odd turns the 13-byte one: four and three of them, 43
    // bytes in all. A reader that took every announcement for the same length would lose its
    // place.
    for (int i = 0; i < 7; ++i) seven += i % 2 ? skip_ff : skip_2c;
    std::string eight = seven + skip_fd;

    struct Case {
        const char* name;
        std::string stream;
        std::string result;
    };
    // A good answer follows even the eight announcements, so that case fails on their count and
    // not for want of data. The last three cases run out of bytes before the header, within an
    // announcement and one byte before the end of the answer.
    const Case cases[] = {
        {"answer alone", good, good},
        {"0xFF then 0x2C", skip_ff + skip_2c + good, good},
        {"0xFD", skip_fd + good, good},
        {"seven skipped", seven + good, good},
        {"eight skipped", eight + good, "Reponse d'autorisation absente"},
        {"unknown header", "\x01"s + good, "Extension d'autorisation absente du serveur auth"},
        {"request header echoed", "\xE7"s + good, "Extension d'autorisation absente du serveur auth"},
        {"nothing", "", "Serveur d'autorisation inaccessible ou incompatible"},
        {"announcement cut short", "\xFF\x01\x02"s, "Serveur d'autorisation inaccessible ou incompatible"},
        {"answer cut short", good.substr(0, 69), "Serveur d'autorisation inaccessible ou incompatible"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_from(c.stream), c.result) << c.name;
}

TEST(AuthAnswer, JudgedInOrder) {
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
    };
    // The judge expects request id 5, and each refused case departs from an acceptable answer in
    // one field. The accepted validity runs from 1 to 30. The low byte of 0x0100001E is 30, so
    // that case is refused only if the upper bytes are read as well.
    const Case cases[] = {
        {"valid for 30", answer(0, 5, 9, 30), true},
        {"valid for 1", answer(0, 5, 9, 1), true},
        {"valid for 31", answer(0, 5, 9, 31), false},
        {"valid for 0", answer(0, 5, 9, 0), false},
        {"validity above 32 bits of small values", answer(0, 5, 9, 0x0100001E), false},
        {"status 1", answer(1, 5, 9, 10), false},
        {"another request id", answer(0, 6, 9, 10), false},
        {"zero ticket", answer(0, 5, 0, 10), false},
    };
    for (const Case& c : cases) {
        std::array<unsigned char, auth_answer_size> bytes{};
        std::memcpy(bytes.data(), c.bytes.data(), 70);
        Ticket ticket;
        const std::string message = test::error_message([&] { ticket = judge_auth_answer(bytes, id_of(5)); });
        EXPECT_EQ(message, c.accepted ? test::no_error : "Autorisation refusee par le serveur") << c.name;
        if (c.accepted) {
            EXPECT_EQ(ticket.bytes, id_of(9)) << c.name;
        }
    }
}

TEST(AuthAnswer, OneNonZeroByteMakesATicket) {
    std::string bytes = answer(0, 5, 0, 10);
    // Sets the last byte of the ticket, at offset 65. A check for an all-zero ticket that stopped
    // early would refuse this answer.
    bytes[34 + 31] = 1;
    std::array<unsigned char, auth_answer_size> answer_bytes{};
    std::memcpy(answer_bytes.data(), bytes.data(), 70);
    EXPECT_EQ(judge_auth_answer(answer_bytes, id_of(5)).bytes[31], 1);
}

}  // namespace
}  // namespace valmorine
