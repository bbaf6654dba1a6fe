/*
 * Writes files so that their bytes are on the disk when the call returns, and swaps a finished
 * file over its target. Both writers share one path of open, write and fsync, and differ only in
 * flags and permissions. To update a live file, write a neighbour first and then call
 * replace_file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "descriptor.h"
#include "platform.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

// Reads errno, so call it straight after the failed system call.
[[noreturn]] void fail(const char* operation, const fs::path& path) {
    throw fs::filesystem_error(operation, path, std::error_code(errno, std::generic_category()));
}

void write_all(const Descriptor& file, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        // write may take only part of the bytes: of 10 with 4 written, 6 are left for the next
        // turn.
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(file.get()) != 0) fail("fsync", path);
}

void write_with(const fs::path& path, std::string_view bytes, int flags, mode_t mode) {
    const Descriptor file(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, mode));
    if (file.get() < 0) fail("open", path);
    write_all(file, bytes, path);
}

}  // namespace

void write_file_durable(const fs::path& path, std::string_view bytes) {
    write_with(path, bytes, O_CREAT | O_TRUNC, 0644);
}

void replace_file(const fs::path& source, const fs::path& target) {
    if (::rename(source.c_str(), target.c_str()) != 0) fail("rename", target);
    // The rename itself reaches the disk with its folder.
    const Descriptor folder(
        ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
}

// O_EXCL refuses an existing path, and mode 0600 applies from creation, before any byte is
// written.
void write_owner_only(const fs::path& path, std::string_view bytes) { write_with(path, bytes, O_CREAT | O_EXCL, 0600); }

bool error_stream_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace valmorine::builder
