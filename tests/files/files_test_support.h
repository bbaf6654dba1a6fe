// Small tools for the file tests: failure messages, a file held by another process, and
// folder links made on the Linux side.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/handles.h"
#include "support/test_support.h"

namespace valmorine::test {

// The text of the std::filesystem::filesystem_error the action throws, or "(no error)".
std::string file_system_error_text(const std::function<void()>& action);

// A file kept open by the hold_file program until release() or the end of the test.
class HeldFile : public HolderProcess {
public:
    enum class Sharing { exclusive, no_delete };
    HeldFile(const std::filesystem::path& path, Sharing sharing)
        : HolderProcess(
              program_folder() / L"hold_file.exe",
              L"\"" + path.wstring() + L"\" " + (sharing == Sharing::exclusive ? L"exclusive" : L"no-delete")) {}
};

// A folder link that Wine reports as a reparse point: a Linux symlink, made with /bin/ln and
// removed with /bin/rm at the end (Wine itself cannot delete a folder link).
class FolderLink {
public:
    FolderLink(const std::filesystem::path& target, const std::filesystem::path& link);
    ~FolderLink();
    FolderLink(const FolderLink&) = delete;
    FolderLink& operator=(const FolderLink&) = delete;

private:
    std::filesystem::path link_;
};

}  // namespace valmorine::test
