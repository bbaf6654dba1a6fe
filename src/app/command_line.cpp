/*
 * Turns the process's command line into a mode and a process id, in two steps so that the choice
 * of mode works on plain strings, without the system's splitter.
 */
#include "app/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "core/error.h"
#include "core/handles.h"
#include "core/numbers.h"

namespace valmorine {

std::vector<std::wstring> split_command_line(const wchar_t* command_line) {
    int count = 0;
    LocalPtr<wchar_t*> arguments(CommandLineToArgvW(command_line, &count));
    if (!arguments) throw Error("Arguments invalides");
    // Copied because the splitter's pointers lead into the single block that `arguments` owns.
    return std::vector<std::wstring>(arguments.get(), arguments.get() + count);
}

// Nothing is refused here except by the id's parsing: an unknown word or a wrong count leaves
// window mode with id 0, so "--update-only" followed by one more word opens the window.
CommandLine classify_arguments(const std::vector<std::wstring>& arguments) {
    CommandLine result;
    if (arguments.size() == 2) {
        const std::wstring& word = arguments[1];
        if (word == L"--self-recover")
            result.mode = Mode::self_recover;
        else if (word == L"--update-only")
            result.mode = Mode::update_only;
        else if (word == L"--self-update-only")
            result.mode = Mode::self_update_only;
        else if (word == L"--validate-game-startup")
            result.mode = Mode::validate_game_startup;
        else if (word == L"--preload-only")
            result.mode = Mode::preload_only;
    } else if (arguments.size() == 3) {
        const std::wstring& word = arguments[1];
        if (word == L"--self-helper") {
            result.process_id = parse_process_id(arguments[2]);
            // A parent id of 0 selects nothing: the window.
            if (result.process_id != 0) result.mode = Mode::self_helper;
        } else if (word == L"--self-ready") {
            // The mode stays window; a nonzero id alone makes the start-up confirm the hand-over.
            result.process_id = parse_process_id(arguments[2]);
        }
    }
    return result;
}

std::uint32_t parse_process_id(std::wstring_view text) { return stoul32(text); }

}  // namespace valmorine
