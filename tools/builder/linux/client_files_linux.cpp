// Client files on Linux: every level below the client folder is opened with O_NOFOLLOW from
// the level above (openat), so a link planted anywhere after the walk is refused, not followed.
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "client_files.h"
#include "core/error.h"
#include "descriptor.h"
#include "formats/manifest.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

// Reads errno, so it must follow the failed call before anything else can change it.
[[noreturn]] void fail(const char* operation, const fs::path& path) {
    throw fs::filesystem_error(operation, path, std::error_code(errno, std::generic_category()));
}

// What opening one level (`name` in `folder`) of a walked path without following links can
// meet: a link put there since the walk, or a file or folder that changed.
[[noreturn]] void refuse_open(int folder, const std::string& name, const std::string& relative, const fs::path& root) {
    // Saved first, because fstatat below may overwrite it.
    const int code = errno;
    struct stat info {};
    // With O_NOFOLLOW a link gives ELOOP, but together with O_DIRECTORY Linux can answer ENOTDIR,
    // as it does for a plain file. Looking at the entry itself tells the two apart.
    if (code == ELOOP || ((code == ENOTDIR) && ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(info.st_mode))) {
        throw Error("Lien refuse dans le dossier client : " + relative);
    }
    if (code == ENOENT || code == ENOTDIR) {
        throw Error("Fichier modifie pendant la publication : " + relative + " (publier un dossier client au repos)");
    }
    // Put back for fail, which builds its message from errno.
    errno = code;
    fail("open", root / relative);
}

}  // namespace

struct ClientFile::Handle {
    Descriptor file;
};

struct NewFile::Handle {
    Descriptor file;
};

// symlink_status looks at the link itself; status would report on its target.
bool is_link(const fs::path& path) { return fs::is_symlink(fs::symlink_status(path)); }

ClientFile::ClientFile(const fs::path& root, std::string_view relative)
    : handle_(std::make_unique<Handle>()), relative_(relative) {
    Descriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) refuse_open(AT_FDCWD, root.string(), relative_, root);
    std::vector<std::string_view> levels = split_fields(relative, '/');
    // Stops before the last level, which is the file: for "a/b/c.txt" it opens a, then b inside a,
    // and leaves c.txt for the open below.
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        const std::string name(levels[i]);
        Descriptor next(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) refuse_open(folder.get(), name, relative_, root);
        // Closes the upper folder only now that the next one is open.
        folder = std::move(next);
    }
    const std::string name(levels.back());
    // O_NONBLOCK: a FIFO put in place of the file must not hang the run before it is refused.
    handle_->file = Descriptor(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!handle_->file.valid()) refuse_open(folder.get(), name, relative_, root);
    struct stat info {};
    // Asks the open descriptor, not the name, so the checked file is the one read later even if
    // the name is replaced meanwhile.
    if (::fstat(handle_->file.get(), &info) != 0) fail("fstat", root / relative_);
    if (!S_ISREG(info.st_mode)) throw Error("Fichier special refuse : " + relative_);
    // The flag was wanted for opening only; the others are kept as they were.
    const int flags = ::fcntl(handle_->file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(handle_->file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fail("fcntl", root / relative_);
    // The size when opened; later growth or truncation does not change it.
    size_ = static_cast<std::uint64_t>(info.st_size);
    ::posix_fadvise(handle_->file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

ClientFile::~ClientFile() = default;

// May return less than capacity, and returns 0 at the end of the file, so callers loop until 0. A
// read interrupted by a signal is tried again.
std::size_t ClientFile::read(char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t count = ::read(handle_->file.get(), buffer, capacity);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) throw Error("Lecture incomplete : " + relative_);
    }
}

void ClientFile::rewind() {
    if (::lseek(handle_->file.get(), 0, SEEK_SET) != 0) throw Error("Lecture incomplete : " + relative_);
}

// An existing file is emptied. O_NOFOLLOW refuses a link at the last component of the path only,
// and the process's umask can narrow the 0644 mode.
NewFile::NewFile(const fs::path& path) : handle_(std::make_unique<Handle>()), path_(path) {
    handle_->file = Descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!handle_->file.valid()) fail("open", path);
}

NewFile::~NewFile() = default;

// write may accept only part of the bytes: if 4 of 10 are taken, the next turn offers the
// remaining 6.
void NewFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(handle_->file.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("write", path_);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void NewFile::flush() {
    if (::fsync(handle_->file.get()) != 0) fail("fsync", path_);
}

// syncfs writes out the whole file system that holds the first file's folder, in one call instead
// of an fsync per file. The files must therefore share one file system.
void flush_files(const std::vector<fs::path>& files) {
    if (files.empty()) return;
    const Descriptor folder(::open(files.front().parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid() || ::syncfs(folder.get()) != 0) fail("syncfs", files.front().parent_path());
}

// Replaces an existing target in one step. Both paths must be on the same file system, or rename
// fails.
void rename_file(const fs::path& source, const fs::path& target) {
    if (::rename(source.c_str(), target.c_str()) != 0) fail("rename", target);
}

// A rename changes the folder, not the file, so call this after rename_file for the new name to
// survive a power cut.
void sync_folder(const fs::path& folder) {
    const Descriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle.valid() || ::fsync(handle.get()) != 0) fail("fsync", folder);
}

}  // namespace valmorine::builder
