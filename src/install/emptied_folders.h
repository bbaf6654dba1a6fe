// Removing the folders a removed file leaves empty.
#pragma once

#include <filesystem>
#include <string_view>

namespace valmorine {

// Walks up from the folder of the relative path towards `root`, removing each folder that
// is empty, and stops at the first one that is not (or is not a folder). `root` itself is
// never removed: the walk climbs exactly as many levels as the path has folders.
void remove_emptied_folders(const std::filesystem::path& root, std::string_view relative_path);

}  // namespace valmorine
