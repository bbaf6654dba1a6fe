// The publication lock on Linux: flock on a file held open for the whole run. The kernel
// drops it when the process ends, however it ends, so a killed run never blocks the next.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/error.h"
#include "descriptor.h"
#include "publication_files.h"
#include "publication_lock.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

struct PublicationLock::Handle {
    fs::path path;
    Descriptor file;
};

namespace {

// Whether the open file is still the one at `path`: a lock file deleted or replaced while it
// was being locked would let a second run lock another file and publish alongside this one.
bool still_at_path(int descriptor, const fs::path& path) {
    struct stat held {};
    struct stat named {};
    if (::fstat(descriptor, &held) != 0) {
        throw fs::filesystem_error("fstat", path, std::error_code(errno, std::generic_category()));
    }
    if (::lstat(path.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

PublicationLock::PublicationLock(const fs::path& publication) : handle_(std::make_unique<Handle>()) {
    fs::create_directories(publication);
    const fs::path file = publication / publication_lock_name;
    handle_->path = file;
    for (int attempt = 0;; ++attempt) {
        handle_->file = Descriptor(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!handle_->file.valid()) {
            throw fs::filesystem_error("open", file, std::error_code(errno, std::generic_category()));
        }
        while (::flock(handle_->file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) throw Error(lock_held_message(utf8_path(file)));
            throw fs::filesystem_error("flock", file, std::error_code(errno, std::generic_category()));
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
