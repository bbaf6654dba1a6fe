// The four fixed-size messages of the private channel between the patcher and the game,
// little-endian, each beginning with the magic "VMG1". Plain byte layouts, no platform call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace valmorine {

inline constexpr std::size_t gate_hello_size = 40;
inline constexpr std::size_t gate_welcome_size = 88;
inline constexpr std::size_t gate_request_size = 396;
inline constexpr std::size_t gate_response_size = 72;
inline constexpr std::size_t gate_nonce_size = 32;
inline constexpr std::size_t gate_max_request_ids = 4096;

inline constexpr std::uint32_t gate_request_kind = 1;
inline constexpr std::uint32_t gate_granted = 0;
inline constexpr std::uint32_t gate_refused = 1;

inline constexpr std::string_view gate_hello_failure = "Le moteur n'a pas demande une autorisation valide";
inline constexpr std::string_view gate_request_failure = "Requete d'autorisation moteur invalide";
inline constexpr std::string_view gate_replay_failure = "Autorisation reutilisee";
inline constexpr std::string_view gate_destination_failure = "Destination auth differente de la configuration Builder";

using ByteSpan = std::span<unsigned char>;
using ConstByteSpan = std::span<const unsigned char>;

void put_u32(ByteSpan out, std::size_t offset, std::uint32_t value);
void put_u64(ByteSpan out, std::size_t offset, std::uint64_t value);
std::uint32_t get_u32(ConstByteSpan in, std::size_t offset);
std::uint64_t get_u64(ConstByteSpan in, std::size_t offset);

// GateHello: magic, process_id at 4, challenge at 8 (32 bytes).
bool gate_hello_valid(std::span<const unsigned char, gate_hello_size> hello, std::uint32_t game_process_id);
std::span<const unsigned char, 32> gate_hello_challenge(std::span<const unsigned char, gate_hello_size> hello);

struct GateWelcomeFields {
    std::uint32_t process_id = 0;
    std::uint32_t patcher_process_id = 0;
    std::uint64_t hello_deadline = 0;
    std::span<const unsigned char, 32> challenge;
    std::span<const unsigned char, gate_nonce_size> nonce;
    bool server_authorization = false;
};
void fill_gate_welcome(std::span<unsigned char, gate_welcome_size> out, const GateWelcomeFields& fields);
std::span<const unsigned char, gate_nonce_size> gate_welcome_nonce(
    std::span<const unsigned char, gate_welcome_size> welcome);

// GateRequest fields.
std::span<const unsigned char, 32> gate_request_id(std::span<const unsigned char, gate_request_size> request);
std::span<const unsigned char, 64> gate_request_forwarded(std::span<const unsigned char, gate_request_size> request);
std::uint32_t gate_request_port(std::span<const unsigned char, gate_request_size> request);
// The host text up to its zero byte (the request has been checked to hold one).
std::string_view gate_request_host(std::span<const unsigned char, gate_request_size> request);

// Magic, kind, the session's nonce (all 32 bytes), a zero byte inside the host and inside the
// forwarded text; throws the invalid-request message at the first failed check.
void check_gate_request(std::span<const unsigned char, gate_request_size> request,
                        std::span<const unsigned char, gate_nonce_size> nonce);

// Where the game means to obtain its ticket must be where the configuration says; with
// tickets off no destination is acceptable.
struct AuthDestination {
    bool server_authorization = false;
    std::string host;
    std::uint32_t port = 0;
};
void check_gate_destination(std::span<const unsigned char, gate_request_size> request,
                            const AuthDestination& configured);

// GateResponse: magic, result, request_id, ticket (zero when refused).
void fill_gate_response(std::span<unsigned char, gate_response_size> out, std::uint32_t result,
                        std::span<const unsigned char, 32> request_id, std::span<const unsigned char, 32> ticket);

// The request identifiers one session has served, as lowercase hexadecimal text.
class UsedRequestIds {
public:
    // Throws "Autorisation reutilisee" for an identifier already served or once the set is full.
    void remember(std::span<const unsigned char, 32> request_id);
    std::size_t size() const noexcept { return ids_.size(); }

private:
    std::unordered_set<std::string> ids_;
};

}  // namespace valmorine
