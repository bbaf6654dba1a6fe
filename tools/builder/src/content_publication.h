// The `content` command: the launcher text (news, events, state, community link) checked
// line by line as the patcher reads it, then published as launcher.txt.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace valmorine::builder {

// Problems of a launcher.txt as the patcher would read it: an empty list when every line is
// applied as written.
std::vector<std::string> launcher_content_problems(std::string_view text);

// The dry run of publish_content: the same checks, nothing written; says what would change.
std::string planned_content(const std::filesystem::path& file, const std::filesystem::path& publication);

void publish_content(const std::filesystem::path& file, const std::filesystem::path& publication);

}  // namespace valmorine::builder
