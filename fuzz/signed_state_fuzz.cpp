// The signed state file (".valmorine/installed.rpm", "transaction/active") as a crash or an
// attacker may leave it: its framing, the signature's hexadecimal, and the release behind it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/version.h"
#include "formats/signed_release.h"
#include "fuzz_support.h"
#include "literal_rules.h"
#include "release_compare.h"
#include "trust/hex.h"

namespace valmorine {
namespace {

constexpr std::string_view key = VALMORINE_TEST_PUBLIC_KEY;

// The steps as they read: framing, hexadecimal, signature, manifest, patcher version.
std::string plain_verdict(std::string_view bytes, Release& release) {
    if (bytes.size() <= 129 || bytes[128] != '\n') return "Etat signe invalide";
    const std::string_view hex = bytes.substr(0, 128);
    if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
        return "Hexadecimal invalide";
    }
    const std::string_view text = bytes.substr(129);
    if (text.size() > manifest_limit || !fuzz::stand_in_accepts(hex_decode(hex), key)) {
        return "Signature du manifeste invalide";
    }
    const std::string verdict = literal::manifest_verdict(text, release);
    if (verdict != "accepted") return verdict;
    if (release.min_patcher_version > patcher_version) return "Mise a jour du patcher requise";
    return verdict;
}

}  // namespace
}  // namespace valmorine

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    const std::string_view bytes = fuzz::as_text(data, size);
    SignedState state;
    const std::string verdict = fuzz::outcome([&] { state = parse_signed_state(bytes, key); });
    Release expected;
    const std::string expected_verdict = plain_verdict(bytes, expected);
    fuzz::require(verdict == expected_verdict, "parse_signed_state gives the plain steps' verdict",
                  verdict + " | plainly: " + expected_verdict);
    if (verdict != "accepted") return 0;

    fuzz::require(state.signature.size() == 64, "the signature is 64 bytes");
    fuzz::require(fuzz::release_difference(state.release, expected).empty(),
                  "the state's release is the plain rules' record");
    // Writing the state again gives the same bytes: nothing of it is lost or normalised.
    fuzz::require(signed_state_bytes(state.release, state.signature) == bytes,
                  "signed_state_bytes(parse_signed_state(bytes)) == bytes");
    return 0;
}
