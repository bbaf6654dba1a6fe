// Comparing an installation with a release.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "formats/manifest.h"
#include "release/parallel_check.h"

namespace valmorine {

struct DownloadPlan {
    std::vector<FileEntry> entries;  // the files that do not match, in manifest order
    std::uint64_t total = 0;
};

[[nodiscard]] bool file_matches(const std::filesystem::path& root, const FileEntry& entry);
// Both compare every file on the threads the volume of `root` calls for, with the outcome of
// the loop in manifest order (release/parallel_check.h); the forms with `threads` choose them.
[[nodiscard]] bool installation_matches(const std::filesystem::path& root, const Release& release);
[[nodiscard]] bool installation_matches(const std::filesystem::path& root, const Release& release,
                                        const CheckThreads& threads);
DownloadPlan plan_downloads(const std::filesystem::path& root, const Release& release);
DownloadPlan plan_downloads(const std::filesystem::path& root, const Release& release, const CheckThreads& threads);
// The same, stopped by `cancelled` between two blocks of the hashing ("Annule").
DownloadPlan plan_downloads(const std::filesystem::path& root, const Release& release, const CheckThreads& threads,
                            const CancelPredicate& cancelled);

}  // namespace valmorine
