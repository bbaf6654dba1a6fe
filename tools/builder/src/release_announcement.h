// The announcement: the next release, staged ahead of going live as "next.rpm" and "next.sig",
// a manifest and signature of the live pair's format with a higher sequence. Its objects and
// block maps are in place before it appears, so a test-channel patcher can install it and a
// player's patcher can preload it while "manifest.rpm" still names the live release.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/manifest.h"

namespace valmorine::builder {

// The announced release, verified with the key; nothing when no announcement is published.
// Throws when one is published and does not verify.
std::optional<Release> read_announcement(const std::filesystem::path& publication, std::string_view public_key);

// Why the announcement files must go, when they must: a withdrawal or a promotion was cut off
// after removing "next.rpm", or the announced sequence is not above the live one (it went
// live, or a later release did). Nothing while a staging switch is still to be completed.
std::optional<std::string> announcement_to_withdraw(const std::filesystem::path& publication,
                                                    std::string_view public_key);

// Removes "next.rpm" first, so that a patcher never finds a document without its signature
// that it could mistake for a new one, then "next.sig". To be called under the publication
// lock.
void withdraw_announcement(const std::filesystem::path& publication);

// What a patcher trusting the key would meet with the announcement: its pair, its objects and
// block maps, and its sequence against the live release's. Empty when none is published.
std::vector<std::string> announcement_problems(const std::filesystem::path& publication, std::string_view public_key,
                                               const std::optional<Release>& live);

}  // namespace valmorine::builder
