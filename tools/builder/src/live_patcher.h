// The live patcher (self.rpm) as the tool reads it, also in the middle of a key change: after
// `self --new-trusted-key`, self.rpm stays signed with the old key until a patcher is
// published with the new one, and that is sound only because the patcher it publishes trusts
// the new key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "formats/self_descriptor.h"

namespace valmorine::builder {

struct LivePatcher {
    SelfDescriptor descriptor;
    bool signed_with_previous_key = false;
};

// Whether objects/<sha256> of `descriptor` is a patcher image that trusts `public_key`.
bool published_patcher_trusts(const std::filesystem::path& publication, const SelfDescriptor& descriptor,
                              std::string_view public_key);

// What a command refuses when the live patcher does not trust the key of `key_option`.
std::string key_change_not_published(std::string_view key_option);

// The folder's self.rpm verified with `public_key`, or, when `previous_key` is given, with the
// key it replaced provided the patcher it publishes trusts `public_key` (else refused with
// key_change_not_published(key_option)). Nothing when the folder has no self.rpm; the
// patcher's own message when the signature verifies with neither key.
std::optional<LivePatcher> read_live_patcher(const std::filesystem::path& publication, std::string_view public_key,
                                             const std::optional<std::string>& previous_key,
                                             std::string_view key_option);

}  // namespace valmorine::builder
