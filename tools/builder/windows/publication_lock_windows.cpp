// The publication lock on Windows: LockFileEx on a file held open for the whole run; the
// system drops it when the handle closes or the process ends.
#include <windows.h>

#include <optional>

#include "core/error.h"
#include "core/handles.h"
#include "files/file_system.h"
#include "publication_files.h"
#include "publication_lock.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

struct PublicationLock::Handle {
    fs::path path;
    UniqueFile file;
};

namespace {

struct FileIdentity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) return std::nullopt;
    return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

// Whether the locked file is still the one at `path`: a lock file deleted or replaced while
// it was being locked would let a second run lock another file and publish alongside this one.
bool still_at_path(HANDLE held, const fs::path& path) {
    const UniqueFile named(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!named) return false;
    const std::optional<FileIdentity> own = identity_of(held);
    if (!own) throw fs::filesystem_error("identity", path, last_system_error());
    return own == identity_of(named.get());
}

}  // namespace

PublicationLock::PublicationLock(const fs::path& publication) : handle_(std::make_unique<Handle>()) {
    fs::create_directories(publication);
    const fs::path file = publication / path_from_utf8(publication_lock_name);
    handle_->path = file;
    for (int attempt = 0;; ++attempt) {
        handle_->file.reset(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle_->file) throw fs::filesystem_error("open", file, last_system_error());
        OVERLAPPED whole{};
        if (!LockFileEx(handle_->file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
            if (GetLastError() == ERROR_LOCK_VIOLATION) throw Error(lock_held_message(utf8_path(file)));
            throw fs::filesystem_error("lock", file, last_system_error());
        }
        if (still_at_path(handle_->file.get(), file)) return;
        if (attempt == publication_lock_attempts) throw Error(lock_replaced_message(utf8_path(file)));
    }
}

PublicationLock::~PublicationLock() = default;

void PublicationLock::require_held() const {
    if (!still_at_path(handle_->file.get(), handle_->path)) throw Error(lock_lost_message(utf8_path(handle_->path)));
}

}  // namespace valmorine::builder
