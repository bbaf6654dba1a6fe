// Comparing an installation with a release.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "formats/manifest.h"

namespace valmorine {

struct DownloadPlan {
    std::vector<FileEntry> entries;  // the files that do not match, in manifest order
    std::uint64_t total = 0;
};

bool file_matches(const std::filesystem::path& root, const FileEntry& entry);
bool installation_matches(const std::filesystem::path& root, const Release& release);
DownloadPlan plan_downloads(const std::filesystem::path& root, const Release& release);

}  // namespace valmorine
