/*
 * Creates, recognises and removes the temporary executable from which the swap is run. The copy is
 * written and flushed, closed, then reopened with a handle that blocks writers, and the checks are
 * made through that handle. The caller keeps the handle until the copy has been started. A helper
 * process finds its installation from its own location, and cleanup leaves the copy alone while a
 * swap or recovery may still need it.
 */
#include "selfupdate/helper_copy.h"

#include <windows.h>

#include "core/ascii.h"
#include "core/block_reader.h"
#include "core/error.h"
#include "core/platform_path.h"
#include "core/text.h"
#include "files/file_system.h"
#include "files/own_file.h"
#include "files/safe_paths.h"
#include "state/state_folder.h"
#include "trust/sha256.h"
#include "trust/sha256_open_file.h"

namespace valmorine {
namespace fs = std::filesystem;

fs::path executable_in_folder(const fs::path& folder, std::wstring_view file_name) {
    // Called for its check of the folder; the joined path itself is not used.
    join_under(folder, "path-validation.bin");
    const fs::path path = folder / file_name;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing file would
    // look like a reparse point. A missing file is accepted, since the helper may not exist yet.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        throw Error("Executable reparse interdit");
    }
    return path;
}

UniqueFile write_held_copy(const fs::path& source, const fs::path& copy) {
    refuse_reparse_points(copy);
    {
        // The inner scope closes both handles before the copy is reopened: that open shares
        // reading only, and would fail while a write handle existed.
        const UniqueFile from = open_shared_for_reading(source);
        const UniqueFile to = open_own_file(copy, GENERIC_WRITE, 0, OwnFile::truncate);
        if (!from || !to) throw Error("Copie auxiliaire temporaire impossible");
        const bool copied = read_blocks(from, [&](std::string_view block) {
            DWORD written = 0;
            // WriteFile can succeed with fewer bytes than asked, so the count is compared too.
            if (!WriteFile(to.get(), block.data(), static_cast<DWORD>(block.size()), &written, nullptr) ||
                written != block.size()) {
                throw Error("Copie auxiliaire temporaire impossible");
            }
        });
        if (!copied || !FlushFileBuffers(to.get())) throw Error("Copie auxiliaire temporaire impossible");
    }
    // Whatever was done to the name between the write and this open, the checks below read
    // the file this handle holds.
    UniqueFile held(CreateFileW(platform_path(copy).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held) throw Error("Copie auxiliaire temporaire impossible");
    BY_HANDLE_FILE_INFORMATION information{};
    // The handle was opened on a link itself rather than on what it points to, so the reparse
    // attribute is visible here. A link count of 1 means that no second name leads to these bytes.
    if (!GetFileInformationByHandle(held.get(), &information) || information.nNumberOfLinks != 1 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        sha256_open_file_hex(held) != sha256_file_hex(source)) {
        throw Error("Copie auxiliaire alteree");
    }
    return held;
}

bool named_as_helper(const fs::path& executable) {
    return ascii_lower(utf16_to_utf8(executable.filename().wstring())) == "self-helper.exe";
}

fs::path helper_installation(const fs::path& own_executable, std::string_view misplaced) {
    const fs::path folder = own_executable.parent_path();
    // For "C:\game\.valmorine\self-helper.exe" the result is "C:\game". The folder name is
    // compared with its case, the file name without.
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
        // The error_code overload keeps a failed deletion from throwing; Windows refuses it, for
        // instance, while the helper still runs, and a later call can try again.
        std::error_code ignored;
        fs::remove(helper, ignored);
    }
}

}  // namespace valmorine
