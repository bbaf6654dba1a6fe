// Whole-file reads with a bound, and writes and replacements that reach the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace valmorine {

std::string read_bounded(const std::filesystem::path& path, std::uint32_t limit);

// Truncates and writes in place, then flushes; callers that need all-or-nothing write a
// ".next" sibling and replace_durable it over the target.
void write_durable(const std::filesystem::path& path, std::string_view bytes);

// One write-through move over the target; both files stay as they were on failure.
void replace_durable(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace valmorine
