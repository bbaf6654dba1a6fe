// The temporary helper copy ".valmorine/self-helper.exe" that swaps the executables.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace valmorine {

// The executable's path in the folder; the folder must pass the safe join, and an
// existing executable must not be a reparse point ("Executable reparse interdit").
std::filesystem::path executable_in_folder(const std::filesystem::path& folder,
                                           std::wstring_view file_name);

// True when the executable's file name, lower-cased in ASCII, is "self-helper.exe".
bool named_as_helper(const std::filesystem::path& executable);

// The installation of a helper copy: its file name, lower-cased, must be "self-helper.exe" and
// its folder exactly ".valmorine", whose parent is the installation. Otherwise `misplaced`.
std::filesystem::path helper_installation(const std::filesystem::path& own_executable,
                                          std::string_view misplaced);

// Removes a helper copy left by an earlier self-update, unless a swap is still pending or
// a backup still waits for recovery (the recovery mode runs from that copy).
void clean_self_helper(const std::filesystem::path& installation);

}  // namespace valmorine
