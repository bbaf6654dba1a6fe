// Reading a file block by block while other programs may read and write it (a game client,
// an antivirus): refusing them would make a healthy file look unreadable.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/handles.h"

namespace valmorine {

inline constexpr std::size_t read_block_bytes = 65536;

// An invalid handle when the file cannot be opened.
UniqueFile open_shared_for_reading(const std::filesystem::path& path);

// Hands each block of at most 64 KiB to `consume`, in order, from one buffer; false when a
// read fails before the end of the file.
bool read_blocks(const UniqueFile& file, const std::function<void(std::string_view)>& consume);

}  // namespace valmorine
