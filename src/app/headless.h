// The modes that run without a window and report through files and the exit code.
#pragma once

#include <filesystem>

#include "app/command_line.h"
#include "config/config.h"

namespace valmorine {

// Runs one headless mode to its end; failures of the operation are written to
// "operation-error.txt" and become exit code 2 (sessions active) or 1.
int run_headless(Mode mode, const std::filesystem::path& installation, const Config& config);

}  // namespace valmorine
