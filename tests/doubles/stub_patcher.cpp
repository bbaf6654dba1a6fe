// A program published in place of a new patcher, to show what the helper does when the new
// version misbehaves. It reads what to do from "stub-mode.txt" in its working folder (the
// installation) and adds its process id as a line to "stub-pid.txt" there (one line a run):
//   exit   end at once with 3, before any confirmation;
//   hang   never confirm; sleep ten minutes (the helper or the test ends it sooner).
#include <windows.h>

#include <fstream>
#include <string>

int wmain() {
    std::ofstream("stub-pid.txt", std::ios::app) << GetCurrentProcessId() << '\n';
    std::string mode;
    std::ifstream("stub-mode.txt") >> mode;
    if (mode == "hang") Sleep(600000);
    return 3;
}
