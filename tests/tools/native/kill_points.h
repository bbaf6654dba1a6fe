// What the kill-point tests of the publishing tool share: a run in a child process that a
// step hook ends as a kill would, and the command line run in process.
#pragma once

#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"

namespace valmorine::builder::test {

inline constexpr int killed = 77;

// Runs `action` in a child process and returns its exit status; the child ends with _exit,
// without unwinding, as a killed process would.
inline int in_child(const std::function<int()>& action) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        int code = 1;
        try {
            code = action();
        } catch (...) {
            code = 2;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int run(const std::vector<std::string>& arguments, std::string* out_text = nullptr,
               std::string* err_text = nullptr) {
    std::ostringstream out, err;
    const int code = run_builder(arguments, out, err);
    if (out_text) *out_text = out.str();
    if (err_text) *err_text = err.str();
    return code;
}

}  // namespace valmorine::builder::test
