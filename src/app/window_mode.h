// The window mode: the main window and its message loop.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>

#include "config/config.h"

namespace valmorine {

// Runs the window until it is closed, then waits for its operation and its games; returns 0.
int run_window(HINSTANCE instance, int show, const std::filesystem::path& installation, const Config& config,
               std::uint32_t readiness_token);

}  // namespace valmorine
