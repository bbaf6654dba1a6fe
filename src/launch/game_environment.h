// The environment the game starts with: the patcher's own, without any gate variable it
// may have inherited, plus the two that announce this session's pipe handles, sorted as
// Windows expects an environment block to be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace valmorine {

struct LaunchPlatform;

// The strings of an environment block (each ended by a zero, the block by one more).
std::vector<std::wstring> split_environment_block(const wchar_t* block);

// The sorted UTF-16 block, every string ended by a zero and one more zero at the end.
std::wstring game_environment_block(const std::vector<std::wstring>& inherited, std::uintptr_t read_handle,
                                    std::uintptr_t write_handle);

// The patcher's environment block, read from the process; "Environnement inaccessible".
std::vector<std::wstring> current_environment(const LaunchPlatform& platform);

}  // namespace valmorine
