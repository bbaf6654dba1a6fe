/*
 * Builds and reads the one-line text describing a patcher executable, and accepts it only after
 * its signature verifies. The published reading first picks which of two keys signed, then takes
 * the ordinary signed route, which hands the text to the field parser. That parser splits one
 * tab-separated line, judges the numbers against a running version, then writes the text again
 * from what it read and compares the two. The writer therefore defines the accepted form: changing
 * it changes what the parser takes.
 */
#include "formats/self_descriptor.h"

#include "core/error.h"
#include "core/version.h"
#include "formats/canonical_number.h"
#include "trust/hex.h"
#include "trust/signature.h"
#include "trust/signing_key.h"

namespace valmorine {
namespace {

constexpr std::string_view format_line = "VALMORINE-SELF\t1";
// A value over the limit gets its own message; the two malformed cases leave the switch and share
// the final throw.
std::uint64_t descriptor_number(std::string_view field, std::uint64_t limit) {
    const NumberReading reading = read_canonical_number(field, limit);
    switch (reading.fault) {
        case NumberFault::none: return reading.value;
        case NumberFault::too_large: throw Error("Version/taille executable excessive");
        case NumberFault::not_canonical:
        case NumberFault::not_digit: break;
    }
    throw Error("Nombre executable invalide");
}

}  // namespace

SelfDescriptor parse_self_descriptor(std::string_view text, std::string_view signature, std::string_view public_key,
                                     VersionPolicy policy) {
    // The size is tested before the signature, so an oversized text is refused without being
    // hashed or parsed.
    if (text.size() > self_descriptor_limit || signature.size() != signature_bytes ||
        !verify_signature(text, signature, public_key)) {
        throw Error("Signature de mise a jour executable invalide");
    }
    return parse_self_descriptor_fields(text, patcher_version, policy);
}

SelfDescriptor parse_published_self_descriptor(std::string_view text, std::string_view signature,
                                               std::string_view public_key, std::string_view previous_key) {
    const std::string_view key = key_that_signed(text, signature, public_key, previous_key);
    // Both flags let older and equal versions through, yet a minimum version above the running
    // patcher is still refused.
    SelfDescriptor published = parse_self_descriptor(text, signature, key, VersionPolicy{true, true});
    // With patcher 7, a text signed by the replaced key may offer 6 or 7, while 8 fails with the
    // same message as a bad signature.
    if (key != public_key && published.version > patcher_version) {
        throw Error("Signature de mise a jour executable invalide");
    }
    return published;
}

SelfDescriptor parse_self_descriptor_fields(std::string_view text, std::uint32_t running_version,
                                            VersionPolicy policy) {
    const std::size_t first_end = text.find('\n');
    // Without a line feed the substring is the whole text, so a lone format line passes here and
    // is refused just below.
    if (text.substr(0, first_end) != format_line) throw Error("Format executable incompatible");
    if (first_end == std::string_view::npos) throw Error("Descriptor executable invalide");
    std::string_view rest = text.substr(first_end + 1);
    const std::string_view line = rest.substr(0, rest.find('\n'));
    const std::vector<std::string_view> fields = split_fields(line, '\t');
    if (rest.empty() || fields.size() != 5 || fields[0] != "SELF") {
        throw Error("Descriptor executable invalide");
    }
    const std::uint64_t version = descriptor_number(fields[1], max_version);
    const std::uint64_t min_version = descriptor_number(fields[2], max_version);
    const std::uint64_t size = descriptor_number(fields[3], max_file_size);
    check_sha256_text(fields[4]);

    // A zero version, minimum or size is refused whatever the policy allows.
    if ((version < running_version && !policy.allow_older) || (version == running_version && !policy.allow_same) ||
        min_version > running_version || version == 0 || min_version == 0 || size == 0) {
        throw Error("Version executable incompatible ou ancienne");
    }
    SelfDescriptor descriptor;
    descriptor.version = static_cast<std::uint32_t>(version);
    descriptor.min_version = static_cast<std::uint32_t>(min_version);
    descriptor.file = FileEntry{"ValmorinePatcher.exe", std::string(fields[4]), size};
    // Only the first line after the header was split, so this comparison is what catches trailing
    // lines or a missing final line feed.
    if (self_descriptor_text(descriptor.version, descriptor.min_version, size, fields[4]) != text) {
        throw Error("Descriptor executable non canonique");
    }
    descriptor.descriptor_text = std::string(text);
    return descriptor;
}

std::string self_descriptor_text(std::uint32_t version, std::uint32_t min_version, std::uint64_t size,
                                 std::string_view sha256) {
    std::string text(format_line);
    text +=
        "\nSELF\t" + std::to_string(version) + "\t" + std::to_string(min_version) + "\t" + std::to_string(size) + "\t";
    text += sha256;
    text += '\n';
    return text;
}

}  // namespace valmorine
