/*
 * Supplies the Windows side of durable writes and replacements, owner-only files and terminal
 * detection. The first two pass straight to the shared durable file helpers, while the others call
 * Win32 directly.
 */
#include <windows.h>
#include <sddl.h>

#include "core/error.h"
#include "core/handles.h"
#include "files/durable_files.h"
#include "files/file_system.h"
#include "platform.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

void write_file_durable(const fs::path& path, std::string_view bytes) { write_durable(path, bytes); }

void replace_file(const fs::path& source, const fs::path& target) { replace_durable(source, target); }

void write_owner_only(const fs::path& path, std::string_view bytes) {
    // Protected DACL with one entry: full access for the file's owner, nothing inherited.
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &raw, nullptr)) {
        throw fs::filesystem_error("create", path, last_system_error());
    }
    const LocalPtr<void> descriptor(raw);
    // Points into the descriptor without owning it, so the descriptor must stay alive until
    // CreateFileW returns.
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), raw, FALSE};
    UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw fs::filesystem_error("create", path, last_system_error());
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file.get())) {
        throw fs::filesystem_error("write", path, last_system_error());
    }
}

// GetConsoleMode succeeds only on a console handle, so a stream redirected to a file or pipe gives
// false.
bool error_stream_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace valmorine::builder
