// The publication lock on Windows: LockFileEx on a file held open for the whole run; the
// system drops it when the handle closes or the process ends.
#include <windows.h>

#include "core/error.h"
#include "core/handles.h"
#include "files/file_system.h"
#include "publication_files.h"
#include "publication_lock.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

struct PublicationLock::Handle {
    UniqueFile file;
};

PublicationLock::PublicationLock(const fs::path& publication) : handle_(std::make_unique<Handle>()) {
    fs::create_directories(publication);
    const fs::path file = publication / path_from_utf8(publication_lock_name);
    handle_->file.reset(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle_->file) throw fs::filesystem_error("open", file, last_system_error());
    OVERLAPPED whole{};
    if (!LockFileEx(handle_->file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        if (GetLastError() == ERROR_LOCK_VIOLATION) {
            throw Error("Publication deja en cours dans ce dossier : le verrou " + utf8_path(file) +
                        " est tenu par un autre valmorine-builder ; attendre la fin de celui-ci, puis relancer");
        }
        throw fs::filesystem_error("lock", file, last_system_error());
    }
}

PublicationLock::~PublicationLock() = default;

}  // namespace valmorine::builder
