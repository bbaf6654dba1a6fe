// The temporary helper copy ".valmorine/self-helper.exe" that swaps the executables.
#pragma once

#include <filesystem>
#include <string_view>

namespace valmorine {

// The executable's path in the folder; the folder must pass the safe join, and an
// existing executable must not be a reparse point ("Executable reparse interdit").
std::filesystem::path executable_in_folder(const std::filesystem::path& folder,
                                           std::wstring_view file_name);

// Removes a helper copy left by an earlier self-update, unless a swap is still pending or
// a backup still waits for recovery (the recovery mode runs from that copy).
void clean_self_helper(const std::filesystem::path& installation);

}  // namespace valmorine
