// A publication folder checked as a patcher trusting a given key would read it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/manifest.h"
#include "formats/self_descriptor.h"

namespace valmorine::builder {

// The tool publishes any version: the patcher that fetches it judges it.
inline constexpr VersionPolicy any_version{.allow_same = true, .allow_older = true};

// A signed self descriptor as a patcher of any version reads it: the signature, then every
// field rule. Which patchers take it is the versions' business, judged by the caller.
SelfDescriptor read_self_descriptor(std::string_view text, std::string_view signature, std::string_view public_key);

// Adds a problem unless objects/<sha256> holds exactly the entry's bytes.
void check_object(const std::filesystem::path& publication, const FileEntry& entry, std::vector<std::string>& problems);

// Signature and format exactly as the patcher verifies a release; returns the release, or
// adds a problem and returns nothing.
std::optional<Release> check_signed_manifest(const std::filesystem::path& text_file,
                                             const std::filesystem::path& signature_file, std::string_view public_key,
                                             std::vector<std::string>& problems);

// Every problem a patcher trusting `public_key` would meet with the publication. During a key
// change, `previous_key` is the key it replaced: a self.rpm signed with it is sound when its
// patcher trusts `public_key` (the way over for players still on the old key).
std::vector<std::string> verify_publication(const std::filesystem::path& publication, std::string_view public_key,
                                            const std::optional<std::string>& previous_key = std::nullopt);

// Empty when `release` holds the game's start-up files; else the warning that names the missing
// ones, found missing from `where` ("du dossier client", "de manifest.rpm").
std::string unplayable_warning(const Release& release, std::string_view where);

// What strands players without being an error of the files: minimum versions that exclude
// patchers the folder lets install, or that no published patcher reaches; a live release that
// nobody can play.
std::vector<std::string> publication_warnings(const std::filesystem::path& publication, std::string_view public_key,
                                              const std::optional<std::string>& previous_key = std::nullopt);

}  // namespace valmorine::builder
