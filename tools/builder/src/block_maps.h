// The block maps of a publication folder ("blocks/<sha256>"): beside each object of at least
// 1 MiB, the sums with which a patcher rebuilds a changed file from its old copy and fetches
// only the new bytes. Content-addressed and immutable like the objects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "formats/block_map.h"
#include "formats/manifest.h"

namespace valmorine::builder {

// The map of a file, read once in blocks.
BlockMap block_map_of_file(const std::filesystem::path& file, std::uint64_t size);

// Writes the map of every object of the release that wants one and has none in place yet.
void publish_block_maps(const std::filesystem::path& publication, const std::vector<FileEntry>& files);

// Every map the files' objects have is read as the patcher reads it and compared with the map
// of its object; files in blocks/ that name no digest are reported. A missing map is no
// problem: the patcher then downloads the whole object.
void check_block_maps(const std::filesystem::path& publication, const std::vector<FileEntry>& files,
                      std::vector<std::string>& problems);

// Removes (unless `dry_run`) the maps whose object is not in `kept`; returns their bytes.
std::uint64_t prune_block_maps(const std::filesystem::path& publication, const std::set<std::string>& kept,
                               bool dry_run);

}  // namespace valmorine::builder
