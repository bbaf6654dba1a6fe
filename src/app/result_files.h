// What a headless mode leaves in the state folder: "result.json" or "operation-error.txt".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace valmorine {

std::string result_json(std::uint64_t sequence, std::uint64_t transferred);

void write_result(const std::filesystem::path& installation, std::uint64_t sequence, std::uint64_t transferred);
// Never throws: an unattended caller waits for the exit code, never for an error box, so a
// file that cannot be written (a folder in its place, a full disk) only loses the message.
// False when it was not written.
bool write_operation_error(const std::filesystem::path& installation, std::string_view message) noexcept;

}  // namespace valmorine
