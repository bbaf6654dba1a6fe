// The self descriptor ("self.rpm") against its steps written plainly, under every version
// policy and running version, and through the signature check with the stand-in.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/version.h"
#include "formats/self_descriptor.h"
#include "fuzz_support.h"
#include "literal_rules.h"

namespace valmorine {
namespace {

constexpr std::string_view key = VALMORINE_TEST_PUBLIC_KEY;

std::string plain_number(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
    const NumberReading reading = literal::canonical_number(text, limit);
    if (reading.fault == NumberFault::too_large) return "Version/taille executable excessive";
    if (reading.fault != NumberFault::none) return "Nombre executable invalide";
    value = reading.value;
    return {};
}

// The steps after the signature, as they read.
std::string plain_verdict(std::string_view text, std::uint32_t running, VersionPolicy policy,
                          SelfDescriptor& out) {
    const std::size_t first_end = text.find('\n');
    if (text.substr(0, first_end) != "VALMORINE-SELF\t1") return "Format executable incompatible";
    if (first_end == std::string_view::npos) return "Descriptor executable invalide";
    const std::string_view rest = text.substr(first_end + 1);
    std::vector<std::string> fields(1);
    for (const char c : rest.substr(0, rest.find('\n'))) {
        if (c == '\t') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    if (fields.size() != 5 || fields[0] != "SELF") return "Descriptor executable invalide";
    std::uint64_t version = 0;
    std::uint64_t min_version = 0;
    std::uint64_t size = 0;
    for (const auto& [field, limit, value] :
         {std::tuple{fields[1], max_version, &version}, std::tuple{fields[2], max_version, &min_version},
          std::tuple{fields[3], max_file_size, &size}}) {
        const std::string fault = plain_number(field, limit, *value);
        if (!fault.empty()) return fault;
    }
    if (fields[4].size() != 64 || fields[4].find_first_not_of("0123456789abcdef") != std::string::npos) {
        return "SHA-256 invalide";
    }
    if ((version < running && !policy.allow_older) || (version == running && !policy.allow_same) ||
        min_version > running || version == 0 || min_version == 0 || size == 0) {
        return "Version executable incompatible ou ancienne";
    }
    const std::string canonical = "VALMORINE-SELF\t1\nSELF\t" + std::to_string(version) + "\t" +
                                  std::to_string(min_version) + "\t" + std::to_string(size) +
                                  "\t" + fields[4] + "\n";
    if (canonical != text) return "Descriptor executable non canonique";
    out.version = static_cast<std::uint32_t>(version);
    out.min_version = static_cast<std::uint32_t>(min_version);
    out.file = FileEntry{"ValmorinePatcher.exe", fields[4], size};
    out.descriptor_text = std::string(text);
    return "accepted";
}

bool same(const SelfDescriptor& a, const SelfDescriptor& b) {
    return a.version == b.version && a.min_version == b.min_version && a.file.path == b.file.path &&
           a.file.sha256 == b.file.sha256 && a.file.size == b.file.size &&
           a.descriptor_text == b.descriptor_text;
}

}  // namespace
}  // namespace valmorine

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    FuzzedDataProvider input(data, size);
    VersionPolicy policy;
    policy.allow_same = input.ConsumeBool();
    policy.allow_older = input.ConsumeBool();
    // Mostly the real running version; sometimes any, the publishing tool's case.
    const std::uint32_t running =
        input.ConsumeBool() ? patcher_version : input.ConsumeIntegral<std::uint32_t>();
    const std::string signature = input.ConsumeBytesAsString(64);
    const std::string text = input.ConsumeRemainingBytesAsString();

    SelfDescriptor descriptor;
    const std::string verdict =
        fuzz::outcome([&] { descriptor = parse_self_descriptor_fields(text, running, policy); });
    SelfDescriptor expected;
    const std::string expected_verdict = plain_verdict(text, running, policy, expected);
    fuzz::require(verdict == expected_verdict, "parse_self_descriptor_fields gives the plain verdict",
                  verdict + " | plainly: " + expected_verdict);
    if (verdict == "accepted") {
        fuzz::require(same(descriptor, expected), "the record holds the fields as read");
        fuzz::require(self_descriptor_text(descriptor.version, descriptor.min_version,
                                           descriptor.file.size, descriptor.file.sha256) == text,
                      "the canonical text of the record is the text");
    }

    // Through the signature: refused first when the signature or the size says so.
    const std::string signed_verdict =
        fuzz::outcome([&] { parse_self_descriptor(text, signature, key, policy); });
    const bool signature_passes = text.size() <= self_descriptor_limit && fuzz::stand_in_accepts(signature, key);
    const std::string expected_signed =
        !signature_passes ? "Signature de mise a jour executable invalide"
                          : fuzz::outcome([&] { parse_self_descriptor_fields(text, patcher_version, policy); });
    fuzz::require(signed_verdict == expected_signed, "the signature is checked before anything else",
                  signed_verdict + " | " + expected_signed);
    return 0;
}
