// Whether the disk under a folder pays for seeks (a spinning disk), which decides whether
// reading many files at once helps or turns one sequential read into head movements.
#pragma once

#include <filesystem>
#include <optional>

namespace valmorine {

// The storage driver's own answer for the volume that holds `folder`; nothing when the volume
// or its driver cannot say (a network share, a virtual disk, a driver without the query).
std::optional<bool> volume_seek_penalty(const std::filesystem::path& folder);

}  // namespace valmorine
