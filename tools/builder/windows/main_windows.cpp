#include <windows.h>

#include <iostream>

#include "commands.h"
#include "core/text.h"

// wmain: the arguments arrive as UTF-16 and travel on in UTF-8; the console shows UTF-8.
int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(valmorine::utf16_to_utf8(argv[i]));
    return valmorine::builder::run_builder(arguments, std::cout, std::cerr);
}
