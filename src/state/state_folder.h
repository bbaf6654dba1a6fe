// The hidden folder ".valmorine" that holds every file of the patcher's own.
#pragma once

#include <filesystem>
#include <string>

namespace valmorine {

// The state folder's path: ".valmorine" directly under the installation folder.
std::filesystem::path state_folder_path(const std::filesystem::path& installation);

// A file of the state folder, joined with the path rules and the reparse-point test.
std::filesystem::path state_file_path(const std::filesystem::path& installation, std::string_view name);

// Creates the folder when needed and hides it again on every call.
void ensure_state_folder(const std::filesystem::path& installation);

// 64 hexadecimal characters that name one installation however its path is written.
std::string install_identity(const std::filesystem::path& installation);

}  // namespace valmorine
