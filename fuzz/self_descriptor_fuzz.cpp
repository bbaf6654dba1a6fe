// The self descriptor ("self.rpm") against its steps written plainly, under every version
// policy and running version, and through the signature check with the stand-in.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/version.h"
#include "formats/self_descriptor.h"
#include "fuzz_support.h"
#include "plain_self_descriptor.h"

namespace valmorine {
namespace {

constexpr std::string_view key = VALMORINE_TEST_PUBLIC_KEY;

}  // namespace
}  // namespace valmorine

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    FuzzedDataProvider input(data, size);
    VersionPolicy policy;
    policy.allow_same = input.ConsumeBool();
    policy.allow_older = input.ConsumeBool();
    // Mostly the real running version; sometimes any, the publishing tool's case.
    const std::uint32_t running = input.ConsumeBool() ? patcher_version : input.ConsumeIntegral<std::uint32_t>();
    const std::string signature = input.ConsumeBytesAsString(64);
    const std::string text = input.ConsumeRemainingBytesAsString();

    SelfDescriptor descriptor;
    const std::string verdict =
        fuzz::outcome([&] { descriptor = parse_self_descriptor_fields(text, running, policy); });
    SelfDescriptor expected;
    const std::string expected_verdict = fuzz::plain_self_descriptor(text, running, policy, expected);
    fuzz::require(verdict == expected_verdict, "parse_self_descriptor_fields gives the plain verdict",
                  verdict + " | plainly: " + expected_verdict);
    if (verdict == "accepted") {
        fuzz::require(fuzz::same_self_descriptor(descriptor, expected), "the record holds the fields as read");
        fuzz::require(self_descriptor_text(descriptor.version, descriptor.min_version, descriptor.file.size,
                                           descriptor.file.sha256) == text,
                      "the canonical text of the record is the text");
    }

    // Through the signature: refused first when the signature or the size says so.
    const std::string signed_verdict = fuzz::outcome([&] { parse_self_descriptor(text, signature, key, policy); });
    const bool signature_passes = text.size() <= self_descriptor_limit && fuzz::stand_in_accepts(signature, key);
    const std::string expected_signed =
        !signature_passes ? "Signature de mise a jour executable invalide"
                          : fuzz::outcome([&] { parse_self_descriptor_fields(text, patcher_version, policy); });
    fuzz::require(signed_verdict == expected_signed, "the signature is checked before anything else",
                  signed_verdict + " | " + expected_signed);
    return 0;
}
