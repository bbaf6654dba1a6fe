// The `promote` command: the announced release goes live as it was signed. "manifest.rpm" and
// "manifest.sig" become byte for byte "next.rpm" and "next.sig": nothing is hashed or signed
// again, so the live manifest is the very text test-channel patchers installed and preloading
// patchers staged for.
#pragma once

#include <filesystem>
#include <ostream>
#include <string_view>

#include "formats/manifest.h"

namespace valmorine::builder {

// Refuses unless the announcement verifies with the key, passes the live sequence and has
// every object in place. Copies the pair beside the live one, switches signature first and
// document last (the order of every switch, interrupted_switch.h), records both releases in
// the history, then withdraws the announcement. A kill at any step leaves what verify accepts
// or repair completes.
Release promote_announcement(const std::filesystem::path& publication, std::string_view public_key,
                             std::ostream& notes);

}  // namespace valmorine::builder
