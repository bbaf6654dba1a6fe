// The signed text that names a published patcher executable ("self.rpm").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/limits.h"
#include "formats/manifest.h"

namespace valmorine {

struct SelfDescriptor {
    std::uint32_t version = 0;
    std::uint32_t min_version = 0;
    FileEntry file;               // path "ValmorinePatcher.exe", digest and size
    std::string descriptor_text;  // as received
};

// Which published versions a caller takes besides newer ones.
struct VersionPolicy {
    bool allow_same = false;   // the running version itself
    bool allow_older = false;  // versions below the running one
};

// The signature first, then the format, the fields, the version policy against the running
// patcher_version and the canonical form.
SelfDescriptor parse_self_descriptor(std::string_view text, std::string_view signature, std::string_view public_key,
                                     VersionPolicy policy);

// The probe's reading of the published descriptor, whatever its version. After a key change one
// signed with the key the trusted one replaced (`previous_key`, else empty) passes only when it
// offers nothing newer than the running patcher: that key may have leaked, and what it signed
// must never bring in a new executable.
SelfDescriptor parse_published_self_descriptor(std::string_view text, std::string_view signature,
                                               std::string_view public_key, std::string_view previous_key);

// The same checks after the signature, against a given running version (the publishing tool
// judges with the version it was built with).
SelfDescriptor parse_self_descriptor_fields(std::string_view text, std::uint32_t running_version, VersionPolicy policy);

// The one canonical text of a descriptor.
std::string self_descriptor_text(std::uint32_t version, std::uint32_t min_version, std::uint64_t size,
                                 std::string_view sha256);

}  // namespace valmorine
