// The publication lock on Linux: flock on a file held open for the whole run. The kernel
// drops it when the process ends, however it ends, so a killed run never blocks the next.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "core/error.h"
#include "descriptor.h"
#include "publication_files.h"
#include "publication_lock.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

struct PublicationLock::Handle {
    Descriptor file;
};

PublicationLock::PublicationLock(const fs::path& publication) : handle_(std::make_unique<Handle>()) {
    fs::create_directories(publication);
    const fs::path file = publication / publication_lock_name;
    handle_->file = Descriptor(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!handle_->file.valid()) {
        throw fs::filesystem_error("open", file, std::error_code(errno, std::generic_category()));
    }
    while (::flock(handle_->file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            throw Error("Publication deja en cours dans ce dossier : le verrou " + utf8_path(file) +
                        " est tenu par un autre valmorine-builder ; attendre la fin de celui-ci, puis relancer");
        }
        throw fs::filesystem_error("flock", file, std::error_code(errno, std::generic_category()));
    }
}

PublicationLock::~PublicationLock() = default;

}  // namespace valmorine::builder
