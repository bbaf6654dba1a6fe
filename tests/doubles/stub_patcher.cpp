// A program published in place of a new patcher, to show what the helper does when the new
// version misbehaves. It reads what to do from "stub-mode.txt" in its working folder (the
// installation) and writes its process id to "stub-pid.txt" there:
//   exit   end at once with 3, before any confirmation;
//   hang   never confirm; sleep two minutes (the test ends it sooner).
#include <windows.h>

#include <fstream>
#include <string>

int wmain() {
    std::ofstream("stub-pid.txt") << GetCurrentProcessId();
    std::string mode;
    std::ifstream("stub-mode.txt") >> mode;
    if (mode == "hang") Sleep(120000);
    return 3;
}
