// Runs one of the executable moves of the self-update on an installation and dies at a named
// step, as a power cut or a crash would: no destructor, no unwinding.
//   swap_runner swap|restore|recover <installation> <step|->
// Exit codes: 0 done, 1 failed, 77 killed at the step, 64 usage.
#include <windows.h>

#include <exception>
#include <string>

#include "core/text.h"
#include "selfupdate/executable_swap.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 64;
    const std::wstring action = argv[1];
    const std::string wanted = valmorine::utf16_to_utf8(argv[3]);
    const valmorine::SwapStep die_at = [&](std::string_view reached) {
        if (reached == wanted) TerminateProcess(GetCurrentProcess(), 77);
    };
    try {
        const valmorine::SwapPaths paths = valmorine::swap_paths(argv[2]);
        if (action == L"swap") {
            valmorine::swap_in_candidate(paths, die_at);
        } else if (action == L"restore") {
            valmorine::restore_previous(paths, die_at);
        } else if (action == L"recover") {
            valmorine::recover_previous(paths, die_at);
        } else {
            return 64;
        }
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}
