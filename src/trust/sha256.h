// SHA-256 on CNG, written as 64 lowercase hexadecimal characters.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace valmorine {

std::string sha256_hex(std::string_view bytes);

// Streams the file in 64 KiB blocks: constant memory whatever its size.
std::string sha256_file_hex(const std::filesystem::path& path);

}  // namespace valmorine
