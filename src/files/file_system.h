// Thin file-system queries with the failure texts the rest of the patcher expects.
#pragma once

#include <cstdint>
#include <filesystem>

namespace valmorine {

enum class FileType { missing, regular, folder, other };

void make_directories(const std::filesystem::path& folder);
bool path_exists(const std::filesystem::path& path);
FileType file_status(const std::filesystem::path& path);
bool remove_file(const std::filesystem::path& path);
void remove_tree(const std::filesystem::path& path);
void require_free_space(const std::filesystem::path& folder, std::uint64_t needed);

}  // namespace valmorine
