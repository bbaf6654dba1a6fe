/*
 * Locates, creates and hides the patcher's own folder, and derives a fixed name for an
 * installation from its path. For that name the path is made absolute, its existing part is
 * resolved by the file system, and the result is lower-cased and hashed. InstallLock builds its
 * mutex name from it, so patchers that normalise differently would not exclude each other.
 */
#include "state/state_folder.h"

#include <windows.h>

#include <system_error>

#include "core/error.h"
#include "core/handles.h"
#include "core/text.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "trust/sha256.h"

namespace valmorine {
namespace fs = std::filesystem;

fs::path state_folder_path(const fs::path& installation) { return installation / L".valmorine"; }

fs::path state_file_path(const fs::path& installation, std::string_view name) {
    return join_under(state_folder_path(installation), name);
}

void ensure_state_folder(const fs::path& installation) {
    // The probe name only puts the folder through join_under's checks: a linked
    // ".valmorine", or a linked folder above it, is refused here.
    const fs::path folder = state_file_path(installation, "state-check").parent_path();
    make_directories(folder);
    // The present attributes are read first so that hiding the folder keeps the others.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesW(folder.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN)) {
        throw Error("Impossible de masquer le dossier technique .valmorine");
    }
}

namespace {

[[noreturn]] void throw_canonical_error(const fs::path& path, DWORD code) {
    throw fs::filesystem_error("weakly_canonical", path,
                               std::error_code(static_cast<int>(code), std::system_category()));
}

// The final path of an existing file or folder as the file system reports it: links
// resolved, real letter case, without the extended-length prefix.
fs::path final_path(const fs::path& existing) {
    // Access 0 is enough to query the path and needs no read permission;
    // FILE_FLAG_BACKUP_SEMANTICS is required to open a folder.
    UniqueFile file(CreateFileW(existing.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) throw_canonical_error(existing, GetLastError());
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) throw_canonical_error(existing, GetLastError());
        // On success the length leaves out the terminator; when the buffer is too small it is the
        // needed size, so a smaller value means the path fitted.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length + 1);
    }
    constexpr std::wstring_view unc_prefix = L"\\\\?\\UNC\\";
    constexpr std::wstring_view local_prefix = L"\\\\?\\";
    // The UNC prefix is tested first because it also begins with the local one:
    // "\\?\UNC\server\share" becomes "\\server\share".
    if (buffer.starts_with(unc_prefix)) return L"\\\\" + buffer.substr(unc_prefix.size());
    if (buffer.starts_with(local_prefix)) return buffer.substr(local_prefix.size());
    return buffer;
}

// The longest existing leading part replaced by its final path, the rest normalised.
fs::path weakly_canonical_path(const fs::path& absolute) {
    // With only "C:\games" existing, "C:\games\a\b" splits into "C:\games" and "a\b".
    fs::path existing = absolute;
    fs::path rest;
    for (;;) {
        if (GetFileAttributesW(existing.c_str()) != INVALID_FILE_ATTRIBUTES) break;
        // Not even the root exists, so there is nothing to resolve and the path is only
        // normalised.
        if (!existing.has_relative_path()) {
            existing.clear();
            break;
        }
        rest = existing.filename() / rest;
        existing = existing.parent_path();
    }
    // When the whole path exists, rest is empty and the join leaves a trailing separator, which
    // the loop below removes.
    fs::path result = existing.empty() ? absolute : final_path(existing) / rest;
    result = result.lexically_normal();
    // "C:\games\" and "C:\games" are one folder.
    while (result.has_relative_path() && result.filename().empty()) result = result.parent_path();
    return result;
}

}  // namespace

std::string install_identity(const fs::path& installation) {
    const std::wstring canonical = ascii_lower(weakly_canonical_path(absolute_path(installation)).wstring());
    std::string bytes;
    bytes.reserve(canonical.size() * 2);
    // Each UTF-16 unit goes in low byte first, so "c" becomes 63 00 in hexadecimal.
    for (wchar_t unit : canonical) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
    }
    return sha256_hex(bytes);
}

}  // namespace valmorine
