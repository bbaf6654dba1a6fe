// The authentication client against the test authentication service on loopback.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "doubles/auth_service.h"
#include "launch/auth_client.h"
#include "support/test_support.h"

namespace valmorine {
namespace {
using test::AuthReply;
using test::AuthServiceDouble;
using test::loopback;

// Gives 32 different values, 0x30 up to 0x4F, so a request id that was shifted, reversed or cut on
// its way into the request cannot compare equal.
std::array<unsigned char, 32> request_id() {
    std::array<unsigned char, 32> id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<unsigned char>(0x30 + i);
    return id;
}

std::array<unsigned char, 64> forwarded() {
    std::array<unsigned char, 64> text{};
    // Copies the ten letters without a terminator; the bytes after them are zero from the
    // initialisation. A copy that stopped at the first zero would therefore lose the last byte,
    // which the request carries at 41 + 63 = 104.
    std::memcpy(text.data(), "player-one", 10);
    text[63] = 0x55;  // forwarded whole, not as text
    return text;
}

// The ticket, or the failure's message.
std::string ask(std::uint16_t port, const std::string& host = "127.0.0.1") {
    // Filled inside the lambda and read only when no error was reported, so a failed request never
    // has its empty ticket taken for an answer.
    Ticket ticket;
    const std::string message = test::error_message([&] {
        ticket = request_ticket(AuthDestination{true, host, port}, 0x1122334455667788ull, request_id(), forwarded());
    });
    if (message != test::no_error) return message;
    return std::string(reinterpret_cast<const char*>(ticket.data()), ticket.size());
}

TEST(RequestTicket, SkipsAnnouncementsAndReturnsTheTicket) {
    AuthReply reply;
    // Two announcements with different headers come before the answer, so the client must step
    // over both to find the ticket.
    reply.before = test::skipped_packet(0xFF) + test::skipped_packet(0x2C);
    reply.ticket = std::string(31, '\x6B') + "\x01";
    AuthServiceDouble service({reply});
    EXPECT_EQ(ask(service.port()), reply.ticket);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& sent = requests[0];
    // One header byte, 8 of sequence, 32 of request id and 64 of forwarded text make 105. The size
    // is asserted first because the substr calls below rely on it.
    ASSERT_EQ(sent.size(), 105u);
    EXPECT_EQ(static_cast<unsigned char>(sent[0]), 0xE7);
    // The sequence number travels with its lowest byte first: 0x1122334455667788 starts with 0x88.
    EXPECT_EQ(sent.substr(1, 8), std::string("\x88\x77\x66\x55\x44\x33\x22\x11", 8));
    // Each call to request_id() returns a temporary that lives to the end of the full expression,
    // long enough for the string to copy its bytes.
    EXPECT_EQ(sent.substr(9, 32), std::string(reinterpret_cast<const char*>(request_id().data()), 32));
    EXPECT_EQ(sent.substr(41, 64), std::string(reinterpret_cast<const char*>(forwarded().data()), 64));
}

TEST(RequestTicket, ResolvesLocalhostUnderIpv4) {
    AuthServiceDouble service({AuthReply{}});
    EXPECT_EQ(ask(service.port(), "localhost"), std::string(32, '\x5A'));
}

TEST(RequestTicket, EveryRefusalOfTheService) {
    struct Case {
        const char* name;
        std::function<void(AuthReply&)> shape;
        const char* message;
    };
    // Both strings are captured by reference in the cases below, so they have to be declared
    // before the table and outlive it.
    std::string eight;
    for (int i = 0; i < 8; ++i) eight += test::skipped_packet(0xFD);
    std::string seven;
    for (int i = 0; i < 7; ++i) seven += test::skipped_packet(i % 2 ? 0xFF : 0x2C);
    // Seven announcements are the most the client accepts and eight the first count it refuses.
    // Each other case spoils one property of a reply that would otherwise be accepted, so the
    // message can only come from that property. A null message stands for success.
    const Case cases[] = {
        {"seven announcements", [&](AuthReply& r) { r.before = seven; }, nullptr},
        {"eight announcements", [&](AuthReply& r) { r.before = eight; }, "Reponse d'autorisation absente"},
        {"another header", [](AuthReply& r) { r.header = 0x01; }, "Extension d'autorisation absente du serveur auth"},
        {"status", [](AuthReply& r) { r.status = 3; }, "Autorisation refusee par le serveur"},
        {"another request id", [](AuthReply& r) { r.echo_request_id = false; }, "Autorisation refusee par le serveur"},
        {"zero ticket", [](AuthReply& r) { r.ticket = std::string(32, '\0'); }, "Autorisation refusee par le serveur"},
        {"validity 31", [](AuthReply& r) { r.validity = 31; }, "Autorisation refusee par le serveur"},
        {"validity 0", [](AuthReply& r) { r.validity = 0; }, "Autorisation refusee par le serveur"},
        {"short answer", [](AuthReply& r) { r.end = AuthReply::End::short_answer; },
         "Serveur d'autorisation inaccessible ou incompatible"},
        {"closed after the request", [](AuthReply& r) { r.end = AuthReply::End::close_after_request; },
         "Serveur d'autorisation inaccessible ou incompatible"},
    };
    for (const Case& c : cases) {
        AuthReply reply;
        c.shape(reply);
        // A new service for each case starts with a single reply, so nothing carries over from the
        // case before.
        AuthServiceDouble service({reply});
        const std::string result = ask(service.port());
        // The null test has to come first: comparing a std::string with a null character pointer
        // is undefined behaviour.
        if (c.message == nullptr) {
            EXPECT_EQ(result, std::string(32, '\x5A')) << c.name;
        } else {
            EXPECT_EQ(result, c.message) << c.name;
        }
    }
}

TEST(RequestTicket, ASilentServiceTimesOut) {
    AuthReply reply;
    // The announcement gets the client past its first read, so the time-out is met while it waits
    // for the answer itself.
    reply.before = test::skipped_packet(0x2C);
    reply.end = AuthReply::End::silence;
    AuthServiceDouble service({reply});
    EXPECT_EQ(ask(service.port()), "Serveur d'autorisation inaccessible ou incompatible");
}

// Each byte of the answer comes well within the limit of one receive; the whole exchange has
// its own limit, so the request fails as the service's long before the answer is whole.
TEST(RequestTicket, AnAnswerTrickledByteByByteRunsIntoTheExchangesLimit) {
    AuthReply reply;
    reply.end = AuthReply::End::trickle;
    AuthServiceDouble service({reply});
    EXPECT_EQ(ask(service.port()), "Serveur d'autorisation inaccessible ou incompatible");
    // The two bounds work together: more than one byte shows that the trickle had begun, and fewer
    // than 70, the size of a whole answer, shows that the client gave up during it.
    EXPECT_GT(service.trickled(), 1u) << "the service never trickled";
    EXPECT_LT(service.trickled(), 70u) << "the whole answer was waited for";
}

TEST(RequestTicket, UnreachableAndUnresolvableHosts) {
    EXPECT_EQ(ask(test::refused_port()), "Serveur d'autorisation injoignable");
    // An IPv6 literal fails at the lookup, not at the connection, which is why the message differs
    // from that of the refused port. The .invalid domain is reserved and never resolves, so the
    // next check does not depend on the network.
    EXPECT_EQ(ask(11000, "::1"), "Adresse auth introuvable");
    EXPECT_EQ(ask(11000, "no-such-host.invalid"), "Adresse auth introuvable");
}

// A deadline no test case reaches: only each address's own limit counts.
std::uint64_t far_deadline() { return GetTickCount64() + 600000; }

// The addresses a host may resolve to, as getaddrinfo links them.
std::vector<addrinfo> address_list(std::vector<sockaddr_in>& addresses) {
    std::vector<addrinfo> list(addresses.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].ai_family = AF_INET;
        list[i].ai_socktype = SOCK_STREAM;
        list[i].ai_protocol = IPPROTO_TCP;
        list[i].ai_addrlen = sizeof(sockaddr_in);
        list[i].ai_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
        list[i].ai_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    return list;
}

// Twenty addresses that never answer share the request's deadline: the list is given up when
// it passes, not after 3 seconds for each (a minute).
TEST(ConnectFirstAddress, SilentAddressesShareTheRequestsDeadline) {
    test::SilentListener silent;
    WinsockSession winsock;
    ASSERT_TRUE(winsock.started());
    std::vector<sockaddr_in> addresses(20, loopback(silent.port()));
    std::vector<addrinfo> list = address_list(addresses);

    const std::uint64_t start = GetTickCount64();
    EXPECT_FALSE(connect_first_address(list.data(), start + 5000).valid());
    const std::uint64_t waited = GetTickCount64() - start;
    EXPECT_GE(waited, 4900u) << "an address answered: the test did not show the silence";
    EXPECT_LT(waited, 20000u) << "the addresses had 3 seconds each";
}

TEST(ConnectFirstAddress, MovesOnToTheNextAddress) {
    AuthServiceDouble service({AuthReply{}});
    test::SilentListener silent;
    WinsockSession winsock;
    ASSERT_TRUE(winsock.started());
    sockaddr_in refused = loopback(test::refused_port());
    sockaddr_in listening = loopback(service.port());
    sockaddr_in unanswered = loopback(silent.port());

    addrinfo second{};
    second.ai_family = AF_INET;
    second.ai_socktype = SOCK_STREAM;
    second.ai_protocol = IPPROTO_TCP;
    second.ai_addrlen = sizeof(listening);
    second.ai_addr = reinterpret_cast<sockaddr*>(&listening);
    addrinfo first = second;
    first.ai_addr = reinterpret_cast<sockaddr*>(&refused);
    first.ai_next = &second;

    const UniqueSocket socket = connect_first_address(&first, far_deadline());
    ASSERT_TRUE(socket.valid());
    sockaddr_in peer{};
    int length = sizeof(peer);
    ASSERT_EQ(getpeername(socket.get(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
    EXPECT_EQ(ntohs(peer.sin_port), service.port());

    // An address that never answers is given up after its 3 seconds.
    first.ai_addr = reinterpret_cast<sockaddr*>(&unanswered);
    const std::uint64_t start = GetTickCount64();
    const UniqueSocket after_silence = connect_first_address(&first, far_deadline());
    const std::uint64_t waited = GetTickCount64() - start;
    ASSERT_TRUE(after_silence.valid());
    ASSERT_EQ(getpeername(after_silence.get(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
    EXPECT_EQ(ntohs(peer.sin_port), service.port());
    EXPECT_GE(waited, 2900u) << "the silent address answered: the test did not show the time-out";

    first.ai_addr = reinterpret_cast<sockaddr*>(&refused);
    first.ai_next = nullptr;
    EXPECT_FALSE(connect_first_address(&first, far_deadline()).valid());
}

}  // namespace
}  // namespace valmorine
