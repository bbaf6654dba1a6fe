// Reading a file block by block while other programs may read and write it (a game client,
// an antivirus): refusing them would make a healthy file look unreadable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/handles.h"
#include "core/read_ahead.h"

namespace valmorine {

inline constexpr std::size_t read_block_bytes = 65536;
// Reading ahead is for a disk that pays for seeks, where a large request is what keeps the
// head on one file; under Wine each overlapped read also costs round trips of its own, which
// at 64 KiB made the reading ahead slower than plain reads.
inline constexpr std::size_t read_ahead_block_bytes = 1048576;

// An invalid handle when the file cannot be opened. ReadAhead::next_block opens it for
// overlapped reads, which only the same mode of read_blocks may then read.
UniqueFile open_shared_for_reading(const std::filesystem::path& path, ReadAhead ahead = ReadAhead::none);

// The size of an open file, nothing when the system cannot tell it.
std::optional<std::uint64_t> size_of_open_file(const UniqueFile& file);

// Hands each block of at most 64 KiB to `consume`, in order, from one buffer; false when a
// read fails before the end of the file.
bool read_blocks(const UniqueFile& file, const std::function<void(std::string_view)>& consume);

enum class ReadEnd { end_of_file, failed, stopped };

// The same through a buffer the caller keeps (of at least one byte; blocks are still at most
// 64 KiB), so a thread that reads many files reuses one; `consume` returning false stops the
// read there. A file opened with ReadAhead::next_block is read in two halves of the buffer
// (of at least two bytes then; blocks of at most read_ahead_block_bytes), one being filled
// while the other is consumed.
ReadEnd read_blocks(const UniqueFile& file, std::span<char> buffer,
                    const std::function<bool(std::string_view)>& consume, ReadAhead ahead = ReadAhead::none);

}  // namespace valmorine
