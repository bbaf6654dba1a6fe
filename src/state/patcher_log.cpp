#include "state/patcher_log.h"

#include <string>

#include "core/handles.h"
#include "files/file_system.h"
#include "files/own_file.h"
#include "state/state_folder.h"

namespace valmorine {

namespace {
constexpr std::uintmax_t log_size_limit = 1048576;
}

void append_log(const std::filesystem::path& installation, std::string_view message) {
    const std::filesystem::path path = state_file_path(installation, "patcher.log");
    make_directories(path.parent_path());
    if (path_exists(path) && file_size_of(path) > log_size_limit) remove_file(path);

    // Other programs may read or write the log meanwhile.
    // A log with another name (a hard link) is started anew rather than appended through.
    UniqueFile file =
        open_own_file(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OwnFile::keep);
    if (!file) return;
    std::string line(message);
    line.push_back('\n');
    DWORD written = 0;
    WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace valmorine
