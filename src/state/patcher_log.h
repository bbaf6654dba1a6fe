// ".valmorine/patcher.log": one line per failure the window reported.
#pragma once

#include <filesystem>
#include <string_view>

namespace valmorine {

// Appends the message and a line feed; a log above 1 MiB is deleted first. Failures of the
// write itself are not reported (the log must never hide the failure being logged).
void append_log(const std::filesystem::path& installation, std::string_view message);

}  // namespace valmorine
