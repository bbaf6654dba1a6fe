// The `self` command: a patcher executable published as objects/<sha256> with its signed
// descriptor, self.rpm and self.sig.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "signer.h"

namespace valmorine::builder {

struct SelfRequest {
    std::filesystem::path executable;
    std::filesystem::path publication;
    std::optional<std::uint32_t> version;  // default: the executable's resource 40001
    std::optional<std::uint32_t> min_version;  // default: the version the tool was built with
};

// Returns the descriptor text published.
std::string publish_self(const SelfRequest& request, const KeyPair& key);

}  // namespace valmorine::builder
