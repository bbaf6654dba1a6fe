// Paths that cannot leave their folder or pass through a reparse point.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/platform_path.h"

namespace valmorine {

// Throws "Reparse point interdit" when any existing prefix of the absolute path, from the
// first folder below the volume root down to the last name, is a reparse point (link,
// junction, mount point).
void refuse_reparse_points(const std::filesystem::path& path);

// The relative name (checked with check_manifest_path) under the absolute base folder.
std::filesystem::path join_under(const std::filesystem::path& base, std::string_view relative);

// A fixed internal name of the transaction under the base, without the path rules.
std::filesystem::path join_fixed(const std::filesystem::path& base, std::string_view fixed_name);

}  // namespace valmorine
