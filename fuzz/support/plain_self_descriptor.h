// The self descriptor's steps after the signature, written plainly: shared by the targets that
// read "self.rpm" and the staged descriptor kept in "self/pending".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "formats/limits.h"
#include "formats/self_descriptor.h"
#include "literal_rules.h"

namespace valmorine::fuzz {

// Gives the empty string when the number is good, otherwise the message of the fault, and writes
// value only on success.
inline std::string plain_self_number(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
    const NumberReading reading = literal::canonical_number(text, limit);
    if (reading.fault == NumberFault::too_large) return "Version/taille executable excessive";
    if (reading.fault != NumberFault::none) return "Nombre executable invalide";
    value = reading.value;
    return {};
}

// The verdict ("accepted" or the message), and the record when accepted.
inline std::string plain_self_descriptor(std::string_view text, std::uint32_t running, VersionPolicy policy,
                                         SelfDescriptor& out) {
    // Without a newline first_end is npos and substr takes the whole text, so a lone correct
    // header passes this check and is refused by the next one with a different message.
    const std::size_t first_end = text.find('\n');
    if (text.substr(0, first_end) != "VALMORINE-SELF\t1") return "Format executable incompatible";
    if (first_end == std::string_view::npos) return "Descriptor executable invalide";
    const std::string_view rest = text.substr(first_end + 1);
    std::vector<std::string> fields(1);
    // Splits the second line only and keeps empty fields; bytes after that line are not looked at
    // here, the canonical comparison below refuses them.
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
    // The list order decides which message wins when several numbers are bad: version, then
    // minimum version, then size.
    for (const auto& [field, limit, value] :
         {std::tuple{fields[1], max_version, &version}, std::tuple{fields[2], max_version, &min_version},
          std::tuple{fields[3], max_file_size, &size}}) {
        const std::string fault = plain_self_number(field, limit, *value);
        if (!fault.empty()) return fault;
    }
    if (fields[4].size() != 64 || fields[4].find_first_not_of("0123456789abcdef") != std::string::npos) {
        return "SHA-256 invalide";
    }
    // With running at 7, version 6 needs allow_older and version 7 needs allow_same, while a
    // minimum of 8 is refused under either policy.
    if ((version < running && !policy.allow_older) || (version == running && !policy.allow_same) ||
        min_version > running || version == 0 || min_version == 0 || size == 0) {
        return "Version executable incompatible ou ancienne";
    }
    // Rebuilding the text from the parsed values catches what the steps above let through: a
    // missing final newline or anything after the second line.
    const std::string canonical = "VALMORINE-SELF\t1\nSELF\t" + std::to_string(version) + "\t" +
                                  std::to_string(min_version) + "\t" + std::to_string(size) + "\t" + fields[4] + "\n";
    if (canonical != text) return "Descriptor executable non canonique";
    // The record is filled only here, so a refusal leaves out untouched. The casts lose nothing as
    // long as max_version fits in 32 bits.
    out.version = static_cast<std::uint32_t>(version);
    out.min_version = static_cast<std::uint32_t>(min_version);
    out.file = FileEntry{"ValmorinePatcher.exe", fields[4], size};
    out.descriptor_text = std::string(text);
    return "accepted";
}

inline bool same_self_descriptor(const SelfDescriptor& a, const SelfDescriptor& b) {
    return a.version == b.version && a.min_version == b.min_version && a.file.path == b.file.path &&
           a.file.sha256 == b.file.sha256 && a.file.size == b.file.size && a.descriptor_text == b.descriptor_text;
}

}  // namespace valmorine::fuzz
