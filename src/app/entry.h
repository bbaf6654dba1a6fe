// The process entry: command line, installation folder, start-up and one mode.
#pragma once

#include <windows.h>

namespace valmorine {

// Runs the whole process and returns its exit code.
int run_process(HINSTANCE instance, int show);

}  // namespace valmorine
