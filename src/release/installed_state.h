// Trusting a manifest, remembering the installed release, and comparing an installation
// with a release.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "release/manifest.h"

namespace valmorine {

// A signed state file (".valmorine/installed.rpm", ".valmorine/transaction/active"): the
// signature as 128 hexadecimal characters, a line feed, then the manifest as signed.
struct SignedState {
    Release release;
    std::string signature;  // the 64 raw bytes
};

inline constexpr std::uint32_t signed_state_limit = 8388737;
inline constexpr std::uint32_t manifest_limit = 8388608;

struct DownloadPlan {
    std::vector<FileEntry> entries;  // the files that do not match, in manifest order
    std::uint64_t total = 0;
};

// The signature first, then the format, the patcher version and the rollback rule. The
// verified text moves into the release.
Release verify_release(std::string text, std::string_view signature,
                       std::string_view public_key, std::uint64_t minimum_sequence);

SignedState parse_signed_state(std::string_view bytes, std::string_view public_key);

// The bytes of a signed state file for a release and its signature.
std::string signed_state_bytes(const Release& release, std::string_view signature);

bool file_matches(const std::filesystem::path& root, const FileEntry& entry);
bool installation_matches(const std::filesystem::path& root, const Release& release);
DownloadPlan plan_downloads(const std::filesystem::path& root, const Release& release);

// One installation folder, its state folder and the key every verification uses.
class Installer {
public:
    Installer(const std::filesystem::path& installation, std::string trusted_key);

    // The installed release, or the empty release when nothing is installed yet.
    Release load_installed() const;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& state_folder() const { return state_folder_; }
    const std::string& trusted_key() const { return trusted_key_; }

private:
    std::filesystem::path root_;
    std::filesystem::path state_folder_;
    std::string trusted_key_;
};

}  // namespace valmorine
