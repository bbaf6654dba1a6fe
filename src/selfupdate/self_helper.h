// The two modes of the helper copy ".valmorine/self-helper.exe": the helper that replaces the
// installed patcher by the staged one, and the recovery that puts the old one back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace valmorine {

// Waits for the old patcher (`old_patcher_id`) to exit, swaps the executables, starts the new
// one and waits for its confirmation; rolls back when it ends without confirming. Returns 0
// after a confirmed replacement; throws otherwise.
int run_self_helper(std::string_view trusted_key, std::uint32_t old_patcher_id);

// Puts the saved previous executable back after a replacement that was never confirmed, and
// starts it. Returns 0; throws otherwise.
int run_self_recover(std::string_view trusted_key);

// True when both paths name the same elements, either slash separating them and letter case
// significant.
bool same_path_elements(std::wstring_view left, std::wstring_view right);

}  // namespace valmorine
