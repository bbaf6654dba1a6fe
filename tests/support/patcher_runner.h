// Runs the real ValmorinePatcher.exe from a test installation folder and reads what it
// shows: exit code, the text of every error box (dismissed as a user would), and whether
// the main window appeared (closed as a user would).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace valmorine::test {

struct PatcherRun {
    std::uint32_t exit_code = 0;
    std::vector<std::string> box_captions;  // UTF-8
    std::vector<std::string> box_texts;     // UTF-8
    bool window_shown = false;              // the main window appeared (and was closed)
};

// Copies the built patcher into the folder under the given file name; returns its path.
std::filesystem::path install_patcher(const std::filesystem::path& folder,
                                      const std::wstring& file_name = L"ValmorinePatcher.exe");

// `limit` bounds a hang only: a run still going then fails the test and is killed.
PatcherRun run_patcher(const std::filesystem::path& executable, const std::wstring& arguments,
                       std::chrono::seconds limit = std::chrono::seconds(90));

}  // namespace valmorine::test
