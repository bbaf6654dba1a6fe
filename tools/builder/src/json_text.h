// The few JSON forms the tool prints for scripts: strings escaped as JSON requires, numbers,
// booleans, null, and arrays of strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valmorine::builder {

std::string json_string(std::string_view text);
std::string json_optional(const std::optional<std::string>& text);  // null when absent
std::string json_strings(const std::vector<std::string>& texts);
inline std::string json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace valmorine::builder
