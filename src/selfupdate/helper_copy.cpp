#include "selfupdate/helper_copy.h"

#include <windows.h>

#include "core/error.h"
#include "core/ascii.h"
#include "core/text.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "state/state_folder.h"

namespace valmorine {
namespace fs = std::filesystem;

fs::path executable_in_folder(const fs::path& folder, std::wstring_view file_name) {
    join_under(folder, "path-validation.bin");
    const fs::path path = folder / file_name;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        throw Error("Executable reparse interdit");
    }
    return path;
}

bool named_as_helper(const fs::path& executable) {
    return ascii_lower(utf16_to_utf8(executable.filename().wstring())) == "self-helper.exe";
}

fs::path helper_installation(const fs::path& own_executable, std::string_view misplaced) {
    const fs::path folder = own_executable.parent_path();
    if (!named_as_helper(own_executable) || folder.filename() != L".valmorine") {
        throw Error(std::string(misplaced));
    }
    return folder.parent_path();
}

void clean_self_helper(const fs::path& installation) {
    if (path_exists(state_file_path(installation, "self/pending"))) return;
    if (path_exists(state_file_path(installation, "self/previous.bin"))) return;
    const fs::path helper = executable_in_folder(state_folder_path(installation), L"self-helper.exe");
    if (file_status(helper) == FileType::regular) {
        std::error_code ignored;
        fs::remove(helper, ignored);
    }
}

}  // namespace valmorine
