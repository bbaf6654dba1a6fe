// Reading and naming files the same way in every command of the tool.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace valmorine::builder {

// The whole file, refused beyond `limit` bytes.
std::string read_file(const std::filesystem::path& path, std::uint64_t limit);
std::string utf8_path(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

// The patcher's message first, so it reads as the patcher's refusal, then the culprit.
[[noreturn]] void rethrow_with(const std::exception& failure, std::string_view culprit);

}  // namespace valmorine::builder
