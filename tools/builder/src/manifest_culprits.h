// The entries behind a refusal of the manifest rules whose message names none, so that the
// operator learns which files to rename, remove or stop deleting.
#pragma once

#include <cstddef>
#include <string>

#include "formats/manifest.h"

namespace valmorine::builder {

// `message` is the rules' refusal of `release`. Returns the message followed by its culprits
// and what to do, or `message` alone when there is nothing to add.
std::string with_culprits(const std::string& message, const Release& release);

}  // namespace valmorine::builder
