// The modes that run without a window and report through files and the exit code.
#pragma once

#include <filesystem>
#include <functional>

#include "app/command_line.h"
#include "config/config.h"

namespace valmorine {

// Runs the start-up (which loads the configuration) and then one headless mode to its end.
// Every failure of either is written to "operation-error.txt" and becomes exit code 2
// (sessions active) or 1; the run leaves its own outcome only, never an earlier run's.
int run_headless(Mode mode, const std::filesystem::path& installation, const std::function<Config()>& start_up);

}  // namespace valmorine
