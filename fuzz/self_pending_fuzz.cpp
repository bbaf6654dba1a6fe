// The staged patcher descriptor (".valmorine/self/pending") as a crash or another program may
// leave it: the signature in hexadecimal, a line feed and the descriptor text, read back the way
// the ready handshake, the helper and the recovery read it (the framing, then the descriptor
// behind the signature, with neither the same nor an older version allowed). Against the steps
// written plainly; and the framing's writer against its reader.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/version.h"
#include "formats/self_descriptor.h"
#include "formats/signed_text.h"
#include "fuzz_support.h"
#include "plain_self_descriptor.h"

namespace valmorine {
namespace {

constexpr std::string_view key = VALMORINE_TEST_PUBLIC_KEY;

// Each reader refuses a broken framing with its own message.
constexpr std::array<std::string_view, 3> framing_messages = {
    "Descriptor de redemarrage invalide", "Etat executable invalide", "Descriptor de recuperation invalide"};

int plain_digit(char c) {
    const std::string_view digits = "0123456789abcdef";
    const std::size_t at = digits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The steps as they read: at least 130 bytes with the line feed at index 128, lowercase
// hexadecimal, the signature over at most 1024 bytes of text, then the descriptor.
std::string plain_verdict(std::string_view bytes, std::string_view malformed, SelfDescriptor& out) {
    if (bytes.size() < 130 || bytes[128] != '\n') return std::string(malformed);
    std::string signature;
    for (std::size_t i = 0; i < 128; i += 2) {
        const int high = plain_digit(bytes[i]);
        const int low = plain_digit(bytes[i + 1]);
        if (high < 0 || low < 0) return "Hexadecimal invalide";
        signature += static_cast<char>(high * 16 + low);
    }
    const std::string_view text = bytes.substr(129);
    if (text.size() > 1024 || !fuzz::stand_in_accepts(signature, key)) {
        return "Signature de mise a jour executable invalide";
    }
    return fuzz::plain_self_descriptor(text, patcher_version, VersionPolicy{}, out);
}

}  // namespace
}  // namespace valmorine

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    FuzzedDataProvider input(data, size);
    const std::string_view malformed = framing_messages[input.ConsumeIntegralInRange<std::size_t>(0, 2)];
    // Either the file as found, or one the writer made from a signature and a text: the
    // writer's files reach the descriptor without the fuzzer first finding 128 hex digits.
    const bool written = input.ConsumeBool();
    std::string bytes;
    if (written) {
        std::string signature = input.ConsumeBytesAsString(signature_bytes);
        signature.resize(signature_bytes, '\x01');
        const std::string text = input.ConsumeRemainingBytesAsString();
        bytes = signed_text_bytes(signature, text);
        fuzz::require(
            bytes.size() == 129 + text.size() && bytes[128] == '\n' && std::string_view(bytes).substr(129) == text,
            "the writer frames the text after 128 digits and a line feed");
        SignedText split;
        const std::string framing = fuzz::outcome([&] { split = split_signed_text(bytes, malformed); });
        if (text.empty()) {
            fuzz::require(framing == malformed, "a framing without text is refused with the caller's message", framing);
        } else {
            fuzz::require(framing == "accepted" && split.signature == signature && split.text == text,
                          "split_signed_text(signed_text_bytes(s, t)) == {s, t}", framing);
        }
    } else {
        bytes = input.ConsumeRemainingBytesAsString();
    }

    SignedText pending;
    SelfDescriptor descriptor;
    const std::string verdict = fuzz::outcome([&] {
        pending = split_signed_text(bytes, malformed);
        descriptor = parse_self_descriptor(pending.text, pending.signature, key, VersionPolicy{});
    });
    SelfDescriptor expected;
    const std::string expected_verdict = plain_verdict(bytes, malformed, expected);
    fuzz::require(verdict == expected_verdict, "the staged descriptor gives the plain steps' verdict",
                  verdict + " | plainly: " + expected_verdict);
    if (verdict != "accepted") return 0;

    fuzz::require(fuzz::same_self_descriptor(descriptor, expected), "the record holds the fields as read");
    // The file holds nothing the writer would not write back.
    fuzz::require(signed_text_bytes(pending.signature, pending.text) == bytes,
                  "signed_text_bytes(split_signed_text(b)) == b");
    return 0;
}
