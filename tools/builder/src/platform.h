// The few file operations whose durable or private form differs between Linux and Windows.
#pragma once

#include <filesystem>
#include <string_view>

namespace valmorine::builder {

// Creates or truncates the file, writes it and flushes it to the disk.
void write_file_durable(const std::filesystem::path& path, std::string_view bytes);

// Moves a complete file over its target in one step; a reader sees the old or the new file.
void replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

// A new file readable and writable by its owner only; refuses to overwrite anything.
void write_owner_only(const std::filesystem::path& path, std::string_view bytes);

// Whether the error stream is a terminal (a person watching), not a file or a pipe.
bool error_stream_is_terminal();

}  // namespace valmorine::builder
