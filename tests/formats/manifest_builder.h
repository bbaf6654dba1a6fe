// Builds manifest texts line by line for the tests, with valid defaults everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace valmorine::test {

// 64 lowercase hexadecimal characters derived from a seed, distinct per seed.
std::string digest_of(std::uint64_t seed);

class ManifestBuilder {
public:
    ManifestBuilder& format(std::string line);
    // The release line from its four fields, written as given.
    ManifestBuilder& release(std::string sequence, std::string release_id, std::string label,
                             std::string min_patcher_version);
    ManifestBuilder& release_line(std::string line);
    ManifestBuilder& file(const std::string& path, const std::string& size = "1",
                          const std::string& sha256 = digest_of(1));
    ManifestBuilder& remove(const std::string& path, const std::string& sha256 = digest_of(2));
    ManifestBuilder& line(const std::string& raw);

    // Every line ended by a line feed.
    std::string text() const;

private:
    std::string format_ = "VALMORINE\t1";
    std::string release_ = "RELEASE\t42\tr-2024.06_1\tSaison.2\t6";
    std::string entries_;
};

}  // namespace valmorine::test
