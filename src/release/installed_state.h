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

[[nodiscard]] bool file_matches(const std::filesystem::path& root, const FileEntry& entry);
// Both compare every file on worker_count() threads with the outcome of the loop in
// manifest order (release/parallel_check.h); the forms with `workers` choose the count.
[[nodiscard]] bool installation_matches(const std::filesystem::path& root, const Release& release);
[[nodiscard]] bool installation_matches(const std::filesystem::path& root, const Release& release, unsigned workers);
DownloadPlan plan_downloads(const std::filesystem::path& root, const Release& release);
DownloadPlan plan_downloads(const std::filesystem::path& root, const Release& release, unsigned workers);

}  // namespace valmorine
