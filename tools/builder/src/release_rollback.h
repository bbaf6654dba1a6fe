// The `rollback` command: the release that was live before the current one, published again
// under a new, higher sequence (a patcher refuses a lower sequence than it has), signed anew,
// with a label saying so. Its files come from the history and the objects already in place:
// the client folder is not read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "formats/manifest.h"
#include "signer.h"

namespace valmorine::builder {

struct RollbackRequest {
    std::filesystem::path publication;
    std::optional<std::uint64_t> sequence;  // default: one above the live and the announced release
    std::optional<std::string> label;       // default: the previous label followed by "-retour"
};

// The label a rollback gives by default: the previous label and "-retour", the label cut short
// so that the whole stays within an identifier's 64 characters.
std::string rollback_label(const std::string& previous_label);

// The previous release's files, deletions computed against the live release, the previous
// minimum patcher version; every object must still be in place (prune keeps them). Goes live
// as `release` does, and withdraws an announcement.
Release roll_back_release(const RollbackRequest& request, const KeyPair& key, std::ostream& notes);

}  // namespace valmorine::builder
