// The command-line modes of ValmorinePatcher.exe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace valmorine {

enum class Mode {
    window,
    self_recover,
    update_only,
    self_update_only,
    validate_game_startup,
    preload_only,  // "--preload-only": the announced release downloaded ahead of go-live
    self_helper,
};

struct CommandLine {
    Mode mode = Mode::window;
    // The parent's id in helper mode; the helper's id (the readiness token) in window mode
    // started with "--self-ready"; 0 otherwise.
    std::uint32_t process_id = 0;
};

// Splits the process's command line as the platform does ("Arguments invalides").
std::vector<std::wstring> split_command_line(const wchar_t* command_line);

// The arguments include the program name, as the platform's splitter returns them.
CommandLine classify_arguments(const std::vector<std::wstring>& arguments);

// A process id after "--self-helper" or "--self-ready" (stoul32's rules and messages).
std::uint32_t parse_process_id(std::wstring_view text);

}  // namespace valmorine
