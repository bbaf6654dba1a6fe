// SHA-256 on CNG, written as 64 lowercase hexadecimal characters.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/read_ahead.h"

namespace valmorine {

std::string sha256_hex(std::string_view bytes);

// Streams the file in 64 KiB blocks: constant memory whatever its size.
std::string sha256_file_hex(const std::filesystem::path& path);

// The same digest and failures through a read buffer the caller keeps, one per thread that
// hashes many files. `abandon` is asked before each block; once it answers true the read
// ends without a digest. With ReadAhead::next_block the next block is read while the last
// one is hashed, through a buffer of two blocks.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path, std::span<char> buffer,
                                           const std::function<bool()>& abandon, ReadAhead ahead = ReadAhead::none);

}  // namespace valmorine
