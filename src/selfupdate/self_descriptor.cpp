/*
 * Turns a signed text of two lines into a descriptor of the executable to install, and writes that
 * same text. The signature is verified before a field is read. The fields are then parsed under
 * limits and the version is judged against the running one. Last, the text is rebuilt from the
 * parsed values and must equal the input byte for byte, so parser and writer have to change
 * together.
 */
#include "selfupdate/self_descriptor.h"

#include "core/error.h"
#include "selfupdate/version.h"
#include "trust/hex.h"
#include "trust/signature.h"

namespace valmorine {
namespace {

constexpr std::string_view format_line = "VALMORINE-SELF\t1";
// The largest 32-bit value, which makes the later casts of both versions lossless.
constexpr std::uint64_t max_version = 4294967295ULL;
constexpr std::uint64_t max_size = 17179869184ULL;

// Accepts plain decimal digits without sign, space or leading zero. A single "0" passes here and
// is refused by the caller.
std::uint64_t descriptor_number(std::string_view field, std::uint64_t limit) {
    if (field.empty() || (field.size() > 1 && field[0] == '0')) {
        throw Error("Nombre executable invalide");
    }
    std::uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') throw Error("Nombre executable invalide");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value can neither pass the limit nor overflow. With the
        // limit 4294967295 and 429496729 read so far, a digit 5 gives (limit - 5) / 10 = 429496729
        // and passes; a digit 6 gives 429496728 and is refused.
        if (value > (limit - digit) / 10) throw Error("Version/taille executable excessive");
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

SelfDescriptor parse_self_descriptor(std::string_view text, std::string_view signature,
                                     std::string_view public_key, bool allow_same,
                                     bool allow_older) {
    // The two size tests come first, so oversized text or a signature of the wrong length never
    // reaches the verification.
    if (text.size() > self_descriptor_limit || signature.size() != 64 ||
        !verify_signature(text, signature, public_key)) {
        throw Error("Signature de mise a jour executable invalide");
    }
    return parse_self_descriptor_fields(text, patcher_version, allow_same, allow_older);
}

SelfDescriptor parse_self_descriptor_fields(std::string_view text, std::uint32_t running_version,
                                            bool allow_same, bool allow_older) {
    const std::size_t first_end = text.find('\n');
    // Without a line feed, first_end is npos and the whole text is compared. Another format is
    // thus reported as incompatible, while the right first line standing alone is reported as
    // invalid just below.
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
    const std::uint64_t size = descriptor_number(fields[3], max_size);
    check_sha256_text(fields[4]);

    // With version 5 running, 6 with minimum 5 is accepted, and 6 with minimum 6 is refused
    // because the running version is below the minimum. Version 5 needs allow_same and version 4
    // needs allow_older; neither flag lifts the minimum.
    if ((version < running_version && !allow_older) || (version == running_version && !allow_same) ||
        min_version > running_version || version == 0 || min_version == 0 || size == 0) {
        throw Error("Version executable incompatible ou ancienne");
    }
    SelfDescriptor descriptor;
    descriptor.version = static_cast<std::uint32_t>(version);
    descriptor.min_version = static_cast<std::uint32_t>(min_version);
    descriptor.file = FileEntry{"ValmorinePatcher.exe", std::string(fields[4]), size};
    // Parsing looked no further than the second line and did not require its line feed. This
    // comparison refuses a missing final line feed and whatever follows it.
    if (self_descriptor_text(descriptor.version, descriptor.min_version, size, fields[4]) != text) {
        throw Error("Descriptor executable non canonique");
    }
    descriptor.descriptor_text = std::string(text);
    return descriptor;
}

// Produces the one accepted spelling of a descriptor, with tabs between fields and a line feed
// after the digest.
std::string self_descriptor_text(std::uint32_t version, std::uint32_t min_version,
                                 std::uint64_t size, std::string_view sha256) {
    std::string text(format_line);
    text += "\nSELF\t" + std::to_string(version) + "\t" + std::to_string(min_version) + "\t" +
            std::to_string(size) + "\t";
    text += sha256;
    text += '\n';
    return text;
}

}  // namespace valmorine
