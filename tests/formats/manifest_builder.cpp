/*
 * Keeps a manifest as three strings, the format line, the release line and the entries, and joins
 * them only in text(). The first two can therefore be replaced at any time, while entries stay in
 * the order of the calls. Nothing is checked, so a test can write a broken line as easily as a
 * good one.
 */
#include "manifest_builder.h"

#include <utility>

namespace valmorine::test {

std::string digest_of(std::uint64_t seed) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string digest;
    // Adding 1 gives seed 0 a non-zero start; from zero, the shifts and xors below would stay at
    // zero.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    while (digest.size() < 64) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The low four bits pick one digit per round, so a digest takes 64 rounds.
        digest.push_back(hex[state & 15]);
    }
    return digest;
}

ManifestBuilder& ManifestBuilder::format(std::string line) {
    format_ = std::move(line);
    return *this;
}

ManifestBuilder& ManifestBuilder::release(std::string sequence, std::string release_id, std::string label,
                                          std::string min_patcher_version) {
    release_ = "RELEASE\t" + sequence + "\t" + release_id + "\t" + label + "\t" + min_patcher_version;
    return *this;
}

ManifestBuilder& ManifestBuilder::release_line(std::string line) {
    release_ = std::move(line);
    return *this;
}

ManifestBuilder& ManifestBuilder::file(const std::string& path, const std::string& size, const std::string& sha256) {
    return line("FILE\t" + path + "\t" + size + "\t" + sha256);
}

ManifestBuilder& ManifestBuilder::remove(const std::string& path, const std::string& sha256) {
    return line("DELETE\t" + path + "\t" + sha256);
}

// An empty raw text still adds its line feed and so makes an empty line.
ManifestBuilder& ManifestBuilder::line(const std::string& raw) {
    entries_ += raw;
    entries_ += '\n';
    return *this;
}

std::string ManifestBuilder::text() const { return format_ + "\n" + release_ + "\n" + entries_; }

}  // namespace valmorine::test
