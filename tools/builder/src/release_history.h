// Every release a folder has published, kept as its signed pair under "releases/", so that
// old objects can be removed without removing what the live and the previous release need.
// The web server never serves this folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/manifest.h"
#include "interrupted_switch.h"

namespace valmorine::builder {

inline constexpr std::string_view history_folder = "releases";
// A release staged to go live later (announced to patchers before it is live), in the format of
// manifest.rpm and manifest.sig.
inline constexpr std::string_view staged_manifest = announcement_names.document;
inline constexpr std::string_view staged_signature = announcement_names.signature;

// A signed manifest pair that verifies with `public_key`, or after a key change with
// `previous_key`; nothing otherwise. `signed_with_previous` tells which.
std::optional<Release> verified_manifest(const std::filesystem::path& text_file,
                                         const std::filesystem::path& signature_file, std::string_view public_key,
                                         const std::optional<std::string>& previous_key,
                                         bool* signed_with_previous = nullptr);

// Keeps the signed manifest of `sequence` (written before it goes live).
void record_release(const std::filesystem::path& publication, std::uint64_t sequence, std::string_view text,
                    std::string_view signature);

// The newest recorded release below `live_sequence` that verifies with the key (or the key it
// replaced): the release that was live before. Manifests of the history that do not verify are
// named in `notes` and passed over.
std::optional<Release> previous_release(const std::filesystem::path& publication, std::string_view public_key,
                                        const std::optional<std::string>& previous_key, std::uint64_t live_sequence,
                                        std::vector<std::string>& notes);

struct PruneReport {
    std::vector<std::string> kept_releases;  // e.g. "7 (en ligne)", "6 (precedente)"
    std::size_t removed_objects = 0;
    std::uint64_t removed_bytes = 0;
    std::size_t removed_history = 0;
    std::vector<std::string> removed_names;  // "objects/<sha256>", "blocks/<sha256>", "releases/N.rpm"
    std::vector<std::string> notes;
};

// The live release and the one before it: patchers that fetched the previous manifest a moment
// ago are still downloading its objects.
inline constexpr std::size_t default_kept_releases = 2;

// To be called under the publication lock, on a publication that verifies with `public_key`.
// Keeps every object of the last `keep_releases` releases (the live one and those recorded
// before it, at least 1), of the staged release (next.rpm) and of the live patcher; removes every other object and the
// history of older releases. With `dry_run`, only reports. After a key change, `previous_key` names the key that signed
// the older releases and the live patcher (when that patcher trusts `public_key`).
PruneReport prune_publication(const std::filesystem::path& publication, std::string_view public_key, bool dry_run,
                              const std::optional<std::string>& previous_key = std::nullopt,
                              std::size_t keep_releases = default_kept_releases);

}  // namespace valmorine::builder
