// The `status` command: what a publication folder offers players right now, read without
// changing anything, for one screen or for scripts (JSON).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace valmorine::builder {

struct ReleaseStatus {
    std::uint64_t sequence = 0;
    std::string release_id;
    std::string label;
    std::string date;  // when the manifest file was last written, UTC, "2027-01-04T02:51:15Z"
    std::uint32_t min_patcher_version = 0;
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    std::size_t deletes = 0;
    std::vector<std::string> missing_startup_files;  // empty: playable
    bool signed_with_previous_key = false;
};

struct PatcherStatus {
    std::uint32_t version = 0;
    std::uint32_t min_version = 0;
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<std::string> trusted_key_fingerprint;  // absent when the object is missing
    bool signed_with_previous_key = false;
};

struct StoreStatus {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
};

struct PublicationStatus {
    std::string publication;
    std::string key_fingerprint;
    std::optional<std::string> previous_key_fingerprint;  // when --previous-public-key is given
    std::optional<ReleaseStatus> live;
    std::optional<std::string> live_problem;
    std::optional<PatcherStatus> patcher;  // absent: no self.rpm
    std::optional<std::string> patcher_problem;
    std::optional<ReleaseStatus> staged;  // next.rpm, when present and signed
    std::optional<std::string> staged_problem;
    StoreStatus objects;
    StoreStatus blocks;
    std::vector<std::string> unfinished;  // leftovers of a stopped run, as verify lists them
};

// The SHA-256 of the key's 64 bytes (X then Y), in lowercase hexadecimal.
std::string key_fingerprint(const std::string& public_key);

// The documents of the folder still signed with the key a key change replaced.
std::vector<std::string> signed_with_previous_key(const PublicationStatus& status);

PublicationStatus read_status(const std::filesystem::path& publication, const std::string& public_key,
                              const std::optional<std::string>& previous_key);
std::string status_text(const PublicationStatus& status);
std::string status_json(const PublicationStatus& status);

}  // namespace valmorine::builder
