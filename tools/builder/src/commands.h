// The tool's commands, independent of how the platform hands over the arguments.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace valmorine::builder {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;  // the command ran and refused or found problems
inline constexpr int exit_usage = 2;    // unknown command or option, missing value

// Arguments after the program name, in UTF-8.
int run_builder(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace valmorine::builder
