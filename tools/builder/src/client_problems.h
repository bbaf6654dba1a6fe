// Everything wrong with a client folder, gathered in one walk and told at once: each problem
// names the path at fault and what to do, so that one run gives the operator the whole list
// instead of one problem per attempt.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace valmorine::builder {

struct SourceFile;

class ClientProblems {
public:
    // "<message> : <path> (<fix>)".
    void add(std::string_view message, std::string_view path, std::string_view fix);
    // A refusal of the patcher's path rules, with the fix for its message.
    void add_path_rule(const std::exception& failure, std::string_view path);
    // A folder whose own name breaks a path rule, told once as "<folder>/"; true when it was
    // (the walk then skips what it holds). Rules on a file's name alone do not apply to folders.
    bool add_folder_rule(std::string_view relative);
    // The rules that look at several files at once (names equal but for case, a file that is
    // also a folder, the patcher's configuration, sizes), on the walked files.
    void check_together(const std::vector<SourceFile>& files);

    bool empty() const { return lines_.empty(); }
    const std::vector<std::string>& lines() const { return lines_; }
    // Throws one Error: the problem itself when there is one, else their count and one per line.
    void refuse_if_any() const;

private:
    std::vector<std::string> lines_;
};

}  // namespace valmorine::builder
