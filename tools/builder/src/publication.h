// What the tool publishes into a publication folder, and how it checks one as a patcher would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/manifest.h"
#include "signer.h"

namespace valmorine::builder {

struct ReleaseRequest {
    std::filesystem::path client;
    std::filesystem::path publication;
    std::uint64_t sequence = 0;
    std::string release_id;
    std::string label;
    std::uint32_t min_patcher_version = 0;
    // Lines "path" or "path<TAB>sha256"; without it the deletions are computed against the
    // manifest already published.
    std::optional<std::filesystem::path> delete_list;
};

// Refuses with the patcher's own messages whatever the patcher would refuse; writes the
// objects, then the signed manifest, checks all of it and only then replaces manifest.rpm and
// manifest.sig. Notes for the operator (deletions left out) go to `notes`.
Release publish_release(const ReleaseRequest& request, const KeyPair& key, std::ostream& notes);

struct SelfRequest {
    std::filesystem::path executable;
    std::filesystem::path publication;
    std::optional<std::uint32_t> version;  // default: the executable's resource 40001
    std::optional<std::uint32_t> min_version;  // default: the version the tool was built with
};

std::string publish_self(const SelfRequest& request, const KeyPair& key);

// Problems of a launcher.txt as the patcher would read it: an empty list when every line is
// applied as written.
std::vector<std::string> launcher_content_problems(std::string_view text);

void publish_content(const std::filesystem::path& file, const std::filesystem::path& publication);

// Every problem a patcher trusting `public_key` would meet with the publication.
std::vector<std::string> verify_publication(const std::filesystem::path& publication,
                                            std::string_view public_key);

std::string read_file(const std::filesystem::path& path, std::uint64_t limit);
std::string utf8_path(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace valmorine::builder
