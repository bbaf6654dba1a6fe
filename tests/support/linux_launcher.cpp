// Starts a Linux program for a test and ends at once: linux_launcher <Linux command line>.
// Wine starts Linux programs given their Unix path, but the process that does so gets
// unusable values back and, now and then, a damaged state of its own afterwards (named
// objects and process creation failing with errors 6 and 1359). This short-lived process
// takes that on instead of the test.
#include <windows.h>

#include <string>

int wmain() {
    // Everything after this program's own name, passed on as it came.
    std::wstring command = GetCommandLineW();
    std::size_t at = 0;
    if (!command.empty() && command[0] == L'"') {
        at = command.find(L'"', 1);
        at = at == std::wstring::npos ? command.size() : at + 1;
    } else {
        at = command.find(L' ');
        if (at == std::wstring::npos) at = command.size();
    }
    while (at < command.size() && command[at] == L' ') ++at;
    std::wstring linux_command = command.substr(at);
    if (linux_command.empty()) return 64;

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    return CreateProcessW(nullptr, linux_command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)
               ? 0
               : 1;
}
