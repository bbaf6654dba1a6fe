// The `self` command: a patcher executable published as objects/<sha256> with its signed
// descriptor, self.rpm and self.sig.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "signer.h"

namespace valmorine::builder {

struct SelfRequest {
    std::filesystem::path executable;
    std::filesystem::path publication;
    std::optional<std::uint32_t> version;  // default: the executable's resource 40001
    // Default: the minimum already published, else 1, so that every patcher reaches it.
    std::optional<std::uint32_t> min_version;
    bool lock_out_older = false;   // a minimum above the published one is wanted
    bool allow_not_newer = false;  // a version not above the published one is wanted
    // A key rotation: the public key the executable trusts, named by the operator, which
    // differs from the signing key.
    std::optional<std::string> new_trusted_key = std::nullopt;
    // After a key change: the key that signed the live self.rpm, whose patcher trusts the
    // signing key.
    std::optional<std::string> previous_public_key = std::nullopt;
    // Every check, nothing written (not even the lock): the descriptor that would be published.
    bool dry_run = false;
};

inline constexpr std::string_view lock_out_option = "--lock-out-older-patchers";
inline constexpr std::string_view not_newer_option = "--republish-not-newer";
inline constexpr std::string_view new_key_option = "--new-trusted-key";

// Returns the descriptor text published (with `dry_run`, what would change, the descriptor
// included); what the operator must know goes to `notes`.
std::string publish_self(const SelfRequest& request, const KeyPair& key, std::ostream& notes);

}  // namespace valmorine::builder
