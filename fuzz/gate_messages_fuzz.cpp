// The game's messages on the private channel: a hello and a request as the game (or anything
// that took its place) may write them, judged against the checks written plainly; and the
// patcher's own messages read back field by field.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "core/ascii.h"
#include "fuzz_support.h"
#include "launch/gate_messages.h"

namespace valmorine {
namespace {

std::uint32_t little_u32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The request checks in their order, then the destination.
std::string plain_verdict(const std::array<unsigned char, gate_request_size>& request,
                          const std::array<unsigned char, gate_nonce_size>& nonce, const AuthDestination& configured) {
    const auto has_zero = [&](std::size_t at, std::size_t size) {
        return std::memchr(request.data() + at, 0, size) != nullptr;
    };
    if (std::memcmp(request.data(), "VMG1", 4) != 0 || little_u32(request.data() + 4) != 1 ||
        std::memcmp(request.data() + 8, nonce.data(), 32) != 0 || !has_zero(72, 256) || !has_zero(332, 64)) {
        return std::string(gate_request_failure);
    }
    const std::string host(reinterpret_cast<const char*>(request.data() + 72));
    if (!configured.server_authorization || ascii_lower(host) != ascii_lower(configured.host) ||
        little_u32(request.data() + 328) != configured.port) {
        return std::string(gate_destination_failure);
    }
    return "accepted";
}

}  // namespace
}  // namespace valmorine

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    FuzzedDataProvider input(data, size);
    std::array<unsigned char, gate_request_size> request{};
    std::array<unsigned char, gate_hello_size> hello{};
    std::array<unsigned char, gate_nonce_size> nonce{};
    input.ConsumeData(request.data(), request.size());
    input.ConsumeData(hello.data(), hello.size());
    // The session's nonce: mostly the request's own, so that the later checks are reached.
    if (input.ConsumeBool()) {
        std::copy_n(request.begin() + 8, nonce.size(), nonce.begin());
    } else {
        input.ConsumeData(nonce.data(), nonce.size());
    }
    AuthDestination configured;
    configured.server_authorization = input.ConsumeBool();
    configured.port = input.ConsumeIntegral<std::uint32_t>();
    configured.host = input.ConsumeRandomLengthString(300);
    const std::uint32_t game_process_id = input.ConsumeIntegral<std::uint32_t>();

    fuzz::require(gate_hello_valid(hello, game_process_id) ==
                      (std::memcmp(hello.data(), "VMG1", 4) == 0 && little_u32(hello.data() + 4) == game_process_id),
                  "a hello is valid exactly with the magic and the game's process id");
    fuzz::require(std::equal(hello.begin() + 8, hello.end(), gate_hello_challenge(hello).begin()),
                  "the challenge is the hello's last 32 bytes");

    const std::string verdict = fuzz::outcome([&] {
        check_gate_request(request, nonce);
        check_gate_destination(request, configured);
    });
    const std::string expected = plain_verdict(request, nonce, configured);
    fuzz::require(verdict == expected, "the request checks give the plain verdict",
                  verdict + " | plainly: " + expected);
    if (verdict == "accepted") {
        fuzz::require(gate_request_host(request).size() < 256 &&
                          std::equal(request.begin() + 40, request.begin() + 72, gate_request_id(request).begin()) &&
                          std::equal(request.begin() + 332, request.end(), gate_request_forwarded(request).begin()),
                      "the request's fields are read where they lie");
    }

    // What the patcher writes reads back as written.
    GateWelcomeFields fields{game_process_id,
                             input.ConsumeIntegral<std::uint32_t>(),
                             input.ConsumeIntegral<std::uint64_t>(),
                             gate_hello_challenge(hello),
                             nonce,
                             configured.server_authorization};
    std::array<unsigned char, gate_welcome_size> welcome{};
    fill_gate_welcome(welcome, fields);
    fuzz::require(std::memcmp(welcome.data(), "VMG1", 4) == 0 && get_u32(welcome, 4) == fields.process_id &&
                      get_u32(welcome, 8) == fields.patcher_process_id &&
                      get_u64(welcome, 12) == fields.hello_deadline &&
                      std::equal(hello.begin() + 8, hello.end(), welcome.begin() + 20) &&
                      std::equal(nonce.begin(), nonce.end(), gate_welcome_nonce(welcome).begin()) &&
                      get_u32(welcome, 84) == (configured.server_authorization ? 1u : 0u),
                  "the welcome holds its fields where they belong");

    // Identifiers: each served once. A few dozen an input, from few distinct values, so that
    // repeats happen; the refusal throws, and thousands of throws an input only slowed the
    // run. (The set's bound of 4096 needs 4096 identifiers first: the table tests hold it.)
    UsedRequestIds used;
    std::set<std::uint8_t> served;
    for (int n = 0; n < 64 && input.remaining_bytes() > 0; ++n) {
        std::array<unsigned char, 32> id{};
        id[0] = input.ConsumeIntegral<std::uint8_t>();
        const bool fresh = fuzz::outcome([&] { used.remember(id); }) == "accepted";
        fuzz::require(fresh == served.insert(id[0]).second, "an identifier is served exactly the first time");
        fuzz::require(used.size() == served.size(), "the set counts what it served");
    }
    return 0;
}
