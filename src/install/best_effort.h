// Steps whose failure must not undo what is already achieved: the cleanup after a commit,
// the removal of folders a roll-back emptied. A failure is written to the patcher log for
// support, and what the step leaves is finished by a later run.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace valmorine {

void best_effort(const std::filesystem::path& installation, const std::function<void()>& step);

// A line in the patcher log for support; a log that cannot be written changes nothing.
void log_quietly(const std::filesystem::path& installation, std::string_view message);

}  // namespace valmorine
