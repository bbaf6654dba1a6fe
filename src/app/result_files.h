// What a headless mode leaves in the state folder: "result.json" or "operation-error.txt".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace valmorine {

std::string result_json(std::uint64_t sequence, std::uint64_t transferred);

// Each run leaves its own outcome only: an earlier run's other file goes first, so that a
// run cut short leaves no outcome rather than a wrong one.

// "result.json", after removing an earlier "operation-error.txt".
void write_result(const std::filesystem::path& installation, std::uint64_t sequence, std::uint64_t transferred);

// Whether a "result.json" written earlier in this same run stays beside the failure (the
// start-up validation's update, before its launch failed).
enum class KeepResult { no, yes };

// "operation-error.txt", after removing an earlier "result.json" unless told to keep it.
// Never throws: an unattended caller waits for the exit code, never for an error box, so a
// file that cannot be written (a folder in its place, a full disk) only loses the message.
// False when it was not written.
bool write_operation_error(const std::filesystem::path& installation, std::string_view message,
                           KeepResult keep = KeepResult::no) noexcept;

// A run whose success writes no file (the headless self-update): neither file stays.
void remove_outcome_files(const std::filesystem::path& installation);

}  // namespace valmorine
