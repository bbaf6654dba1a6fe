// The patcher's side of the gate protocol over a scripted channel: the handshake, and the
// service of requests with their nonce, replay and destination checks.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <deque>

#include "core/error.h"
#include "core/handles.h"
#include "launch/gate_session.h"
#include "support/test_support.h"
#include "trust/hex.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {

// What the game sent, in order; what the patcher wrote, message by message.
class ScriptedChannel final : public GateChannel {
public:
    // Reads consume this from the front, so several requests can be queued by joining their bytes.
    std::string incoming;
    std::vector<std::string> written;
    bool writes_fail = false;

    // All or nothing, and the deadline argument is ignored, so no test waits. When too few bytes
    // remain, they are dropped and the read fails, as with 20 bytes left for a 40-byte hello.
    bool read_exact(ByteSpan buffer, std::uint64_t) override {
        if (incoming.size() < buffer.size()) {
            incoming.clear();
            return false;
        }
        std::memcpy(buffer.data(), incoming.data(), buffer.size());
        incoming.erase(0, buffer.size());
        return true;
    }
    // One call adds one entry, so tests can count messages. A failing write throws before anything
    // is recorded.
    void write_all(ConstByteSpan message) override {
        if (writes_fail) throw Error("Canal du moteur ferme");
        written.emplace_back(reinterpret_cast<const char*>(message.data()), message.size());
    }
};

// This number also appears in the record names the tests read, such as session-5150-status.txt.
constexpr std::uint32_t game_pid = 5150;

// 40 bytes: magic, pid, then a 32-byte challenge running from 0xC0 to 0xDF that the welcome must
// echo.
std::string hello(std::uint32_t pid) {
    std::string bytes = "VMG1" + std::string(36, '\0');
    // Lowest byte first: 5150 is 0x141E, stored as 1E 14 00 00.
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(pid >> (8 * i));
    for (int i = 0; i < 32; ++i) bytes[8 + i] = static_cast<char>(0xC0 + i);
    return bytes;
}

// Every replacement has the length of what it replaces, which keeps the total at 396 bytes and
// later fields in place. The nonce must therefore be exactly 32 bytes long.
std::string request(const std::string& nonce, char id, const std::string& host, std::uint32_t port) {
    std::string bytes(396, '\0');
    bytes.replace(0, 4, "VMG1");
    bytes[4] = 1;
    bytes.replace(8, 32, nonce);
    bytes.replace(40, 32, std::string(32, id));
    bytes.replace(72, host.size(), host);
    for (int i = 0; i < 4; ++i) bytes[328 + i] = static_cast<char>(port >> (8 * i));
    bytes.replace(332, 9, "account-1");
    return bytes;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    // The cast to unsigned char comes first because a plain char may be signed: 0xF0 would widen
    // to 0xFFFFFFF0 and overwrite the higher bytes.
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

// Keeps copies of what the ticket callback received, since the spans it is given do not own their
// bytes.
struct TicketCall {
    AuthDestination destination;
    std::uint64_t sequence;
    std::string request_id;
    std::string forwarded;
};

class GateSessionTest : public ::testing::Test {
protected:
    test::TempDir dir;
    ScriptedChannel channel;
    // Declared after dir because it is built from dir.path(), and members are initialised in
    // declaration order.
    SessionRecords records{dir.path(), game_pid};
    std::vector<TicketCall> calls;
    // Functions rather than tickets, so that an answer can also throw. A test must queue one for
    // each request that should reach the service, since the callback takes the front without
    // checking for an empty queue.
    std::deque<std::function<Ticket()>> answers;

    // 42 is the launch sequence that the callback should receive unchanged. The session works on
    // the fixture's channel and records, so tests can inspect both afterwards.
    std::unique_ptr<GateSession> session(bool tickets) {
        return std::make_unique<GateSession>(
            channel, records, AuthDestination{tickets, "auth.example", 11000}, 42,
            [this](const AuthDestination& destination, std::uint64_t sequence, std::span<const unsigned char, 32> id,
                   std::span<const unsigned char, 64> forwarded) {
                // Recorded before the answer runs, so a call whose answer throws is still counted.
                calls.push_back({destination, sequence, std::string(reinterpret_cast<const char*>(id.data()), 32),
                                 std::string(reinterpret_cast<const char*>(forwarded.data()), 64)});
                // Taken off the queue before it is run: if it throws, the next request still gets
                // the next answer.
                auto answer = answers.front();
                answers.pop_front();
                return answer();
            });
    }

    // The handshake done; returns the nonce the welcome carried.
    std::string welcomed(GateSession& gate) {
        // This replaces any queued input, so requests have to be queued after this call; they need
        // the nonce it returns anyway. The channel must have no earlier messages, because the
        // welcome is read from entry 0. Responses then start at entry 1.
        channel.incoming = hello(game_pid);
        gate.handshake(game_pid, 123456);
        return channel.written.at(0).substr(52, 32);
    }

    std::string record(const std::string& name) {
        return test::read_bytes(dir / L".valmorine" / std::filesystem::path(name));
    }
};

Ticket ticket_of(unsigned char fill) {
    Ticket ticket;
    ticket.bytes.fill(fill);
    return ticket;
}

TEST_F(GateSessionTest, WelcomeAnswersTheHello) {
    auto gate = session(true);
    const std::string nonce = welcomed(*gate);
    ASSERT_EQ(channel.written.size(), 1u);
    const std::string& welcome = channel.written[0];
    ASSERT_EQ(welcome.size(), 88u);
    EXPECT_EQ(welcome.substr(0, 4), "VMG1");
    EXPECT_EQ(u32_at(welcome, 4), game_pid);
    EXPECT_EQ(u32_at(welcome, 8), GetCurrentProcessId());
    // The deadline takes eight bytes: 123456 fits in the low half at 12, leaving the high half at
    // 16 zero.
    EXPECT_EQ(u32_at(welcome, 12), 123456u);
    EXPECT_EQ(u32_at(welcome, 16), 0u);
    EXPECT_EQ(welcome.substr(20, 32), hello(game_pid).substr(8, 32));
    EXPECT_NE(nonce, std::string(32, '\0'));
    EXPECT_EQ(u32_at(welcome, 84), 1u);

    // Each session draws its own nonce.
    ScriptedChannel other;
    other.incoming = hello(game_pid);
    // The ticket callback can be null here because this session serves no request. The default
    // destination has tickets off, hence the flag of 0 below.
    GateSession second(other, records, AuthDestination{}, 42, nullptr);
    second.handshake(game_pid, 1);
    EXPECT_NE(other.written.at(0).substr(52, 32), nonce);
    EXPECT_EQ(u32_at(other.written.at(0), 84), 0u);

    // Ending the session wipes all 88 bytes of the stored welcome, the nonce included.
    gate->end();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gate->welcome().data()), 88), std::string(88, '\0'));
}

TEST_F(GateSessionTest, AWrongHelloGetsNoWelcome) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string bad_magic = hello(game_pid);
    bad_magic[1] = 'm';
    // The first two arrive whole with a wrong field, the last two fail in read_exact. The
    // handshake reports both kinds with the same message.
    const Case cases[] = {{"another pid", hello(game_pid + 4)},
                          {"bad magic", bad_magic},
                          {"20 bytes only", hello(game_pid).substr(0, 20)},
                          {"nothing", ""}};
    for (const Case& c : cases) {
        // The channel is shared by all the cases, so it is emptied before each one.
        channel.written.clear();
        channel.incoming = c.bytes;
        auto gate = session(false);
        EXPECT_EQ(test::error_message([&] { gate->handshake(game_pid, 1); }),
                  "Le moteur n'a pas demande une autorisation valide")
            << c.name;
        EXPECT_TRUE(channel.written.empty()) << c.name;
    }
}

TEST_F(GateSessionTest, TheFirstStatusRecordSaysWhetherTicketsAreRequired) {
    session(false)->announce();
    EXPECT_EQ(record("session-5150-status.txt"),
              "Recette locale : canal prive actif ; validation serveur non configuree");
    // The second session writes to the same record name, and its text replaces the first one
    // rather than being appended.
    session(true)->announce();
    EXPECT_EQ(record("session-5150-status.txt"),
              "Canal prive actif ; tickets serveur requis a chaque connexion compte");
    EXPECT_EQ(record("launch-status.txt"), "Canal prive actif ; tickets serveur requis a chaque connexion compte");
}

TEST_F(GateSessionTest, WithTicketsOffEveryRequestIsRefusedAndTheSessionGoesOn) {
    auto gate = session(false);
    const std::string nonce = welcomed(*gate);
    // Two different identifiers, so the second request is not taken for a replay. Both pass the
    // nonce check and are refused at the destination check, because tickets are off.
    channel.incoming = request(nonce, 1, "auth.example", 11000) + request(nonce, 2, "auth.example", 11000);
    gate->serve_request();
    gate->serve_request();
    // The welcome and two responses. A response is 72 bytes: magic, result, identifier (32) and
    // ticket (32).
    ASSERT_EQ(channel.written.size(), 3u);
    for (int i = 1; i <= 2; ++i) {
        const std::string& response = channel.written[static_cast<std::size_t>(i)];
        ASSERT_EQ(response.size(), 72u);
        EXPECT_EQ(response.substr(0, 4), "VMG1");
        EXPECT_EQ(u32_at(response, 4), 1u);
        EXPECT_EQ(response.substr(8, 32), std::string(32, static_cast<char>(i)));
        EXPECT_EQ(response.substr(40, 32), std::string(32, '\0'));
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(record("session-5150-error.txt"), "Destination auth differente de la configuration Builder");
}

TEST_F(GateSessionTest, AGrantedRequestCarriesTheTicketAndRecordsOnlyItsDigest) {
    auto gate = session(true);
    const std::string nonce = welcomed(*gate);
    answers.push_back([] { return ticket_of(0xA7); });
    // The host is sent in capitals to show that the service is given the configured spelling, not
    // the game's.
    channel.incoming = request(nonce, 9, "AUTH.EXAMPLE", 11000);
    gate->serve_request();

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].destination.host, "auth.example");
    EXPECT_EQ(calls[0].destination.port, 11000u);
    EXPECT_EQ(calls[0].sequence, 42u);
    EXPECT_EQ(calls[0].request_id, std::string(32, '\x09'));
    // The whole 64-byte field is passed on, padding included: 9 characters and 55 zeros.
    EXPECT_EQ(calls[0].forwarded, "account-1" + std::string(55, '\0'));

    const std::string& response = channel.written.at(1);
    EXPECT_EQ(u32_at(response, 4), 0u);
    EXPECT_EQ(response.substr(40, 32), std::string(32, '\xA7'));
    // The digest is taken over the 32 raw ticket bytes, not over their hexadecimal text.
    const std::string digest = sha256_hex(std::string(32, '\xA7'));
    EXPECT_EQ(record("session-5150-status.txt"), "Ticket serveur obtenu ; empreinte SHA-256 : " + digest);
    EXPECT_EQ(record("launch-status.txt"), "Ticket serveur obtenu ; empreinte SHA-256 : " + digest);
}

TEST_F(GateSessionTest, AServiceFailureRefusesOnlyThatRequest) {
    auto gate = session(true);
    const std::string nonce = welcomed(*gate);
    std::vector<std::string> notes;
    gate->on_refusal([&](const std::string& refusal) { notes.push_back(refusal); });
    answers.push_back([]() -> Ticket { throw Error("Serveur d'autorisation injoignable"); });
    answers.push_back([] { return ticket_of(0x11); });
    channel.incoming = request(nonce, 1, "auth.example", 11000) + request(nonce, 2, "auth.example", 11000);
    gate->serve_request();
    // The one who started the game is told, after the record is written.
    EXPECT_EQ(notes, std::vector<std::string>{"Serveur d'autorisation injoignable"});
    EXPECT_EQ(u32_at(channel.written.at(1), 4), 1u);
    EXPECT_EQ(channel.written.at(1).substr(40, 32), std::string(32, '\0'));
    EXPECT_EQ(record("session-5150-error.txt"), "Serveur d'autorisation injoignable");
    gate->serve_request();
    EXPECT_EQ(u32_at(channel.written.at(2), 4), 0u);
    EXPECT_EQ(channel.written.at(2).substr(40, 32), std::string(32, '\x11'));
    EXPECT_EQ(notes.size(), 1u) << "a granted request is no refusal";
}

TEST_F(GateSessionTest, AnotherDestinationIsRefusedWithoutAskingTheService) {
    auto gate = session(true);
    const std::string nonce = welcomed(*gate);
    // One request has the wrong port, the other the wrong host. Tickets are on, so neither refusal
    // can come from that setting.
    channel.incoming = request(nonce, 1, "auth.example", 11001) + request(nonce, 2, "evil.example", 11000);
    gate->serve_request();
    gate->serve_request();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(u32_at(channel.written.at(1), 4), 1u);
    EXPECT_EQ(u32_at(channel.written.at(2), 4), 1u);
    EXPECT_EQ(record("session-5150-error.txt"), "Destination auth differente de la configuration Builder");
}

TEST_F(GateSessionTest, FatalRequestsEndTheSessionUnanswered) {
    struct Case {
        const char* name;
        // A function of the nonce, because the nonce is not known until the case's own handshake
        // is done.
        std::function<std::string(const std::string& nonce)> second;
        const char* message;
    };
    // The wrong nonce comes with a new identifier, so it cannot be mistaken for a replay. The
    // incomplete request stops at 20 of 396 bytes, and the failed read gives the same message as
    // invalid contents.
    const Case cases[] = {
        {"replayed identifier", [](const std::string& n) { return request(n, 1, "auth.example", 11000); },
         "Autorisation reutilisee"},
        {"wrong nonce",
         [](const std::string& n) {
             std::string wrong = n;
             wrong[0] = static_cast<char>(wrong[0] ^ 0x40);
             return request(wrong, 2, "auth.example", 11000);
         },
         "Requete d'autorisation moteur invalide"},
        {"incomplete", [](const std::string& n) { return request(n, 2, "auth.example", 11000).substr(0, 20); },
         "Requete d'autorisation moteur invalide"},
    };
    for (const Case& c : cases) {
        // Needed because welcomed reads the welcome from entry 0, which would otherwise be the
        // previous case's.
        channel.written.clear();
        auto gate = session(false);
        const std::string nonce = welcomed(*gate);
        channel.incoming = request(nonce, 1, "auth.example", 11000) + c.second(nonce);
        // Tickets are off, so this request is refused but answered. Its identifier still counts as
        // used, which the replay case relies on. Every case reuses identifier 1, so used
        // identifiers belong to one session.
        gate->serve_request();
        EXPECT_EQ(test::error_message([&] { gate->serve_request(); }), c.message) << c.name;
        // The welcome and the first response: the fatal request gets no answer.
        EXPECT_EQ(channel.written.size(), 2u) << c.name;
    }
}

TEST_F(GateSessionTest, AnUnwritableErrorRecordEndsTheSession) {
    // The file has to exist first, since OPEN_EXISTING below does not create it.
    test::write_bytes(dir / L".valmorine" / L"session-5150-error.txt", "");
    // Share mode 0 keeps others from opening the file while this handle is open, so it must live
    // until serve_request has tried to write the record.
    const UniqueFile held(CreateFileW((dir / L".valmorine" / L"session-5150-error.txt").c_str(), GENERIC_READ, 0,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    auto gate = session(false);
    const std::string nonce = welcomed(*gate);
    channel.incoming = request(nonce, 1, "auth.example", 11000);
    // The refusal alone would have been answered; it is the failure to record it that leaves
    // serve_request as an exception.
    EXPECT_EQ(test::error_message([&] { gate->serve_request(); }), "Ecriture impossible ou fichier verrouille");
}

TEST_F(GateSessionTest, AClosedChannelEndsTheSession) {
    auto gate = session(false);
    const std::string nonce = welcomed(*gate);
    channel.incoming = request(nonce, 1, "auth.example", 11000);
    // Set after the handshake, because the welcome goes through the same write_all. The write that
    // fails is then the response to the request.
    channel.writes_fail = true;
    EXPECT_EQ(test::error_message([&] { gate->serve_request(); }), "Canal du moteur ferme");
}

}  // namespace
}  // namespace valmorine
