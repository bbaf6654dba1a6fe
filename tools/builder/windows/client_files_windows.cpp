// Client files on Windows: opened with FILE_FLAG_OPEN_REPARSE_POINT, so a link put in place of
// the file is opened as itself and refused, and no folder below the client folder may be a
// reparse point (the patcher's rule: a link, junction or mount point is never passed).
#include <windows.h>

#include "client_files.h"
#include "core/error.h"
#include "core/handles.h"
#include "files/file_system.h"
#include "formats/manifest.h"
#include "publication_files.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

// Keeps the Windows handle type out of client_files.h; the handle closes when the owning object is
// destroyed.
struct ClientFile::Handle {
    UniqueFile file;
};

struct NewFile::Handle {
    UniqueFile file;
};

// A path whose attributes can't be read counts as no link, so a missing file passes here and is
// reported by the open that follows.
bool is_link(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

ClientFile::ClientFile(const fs::path& root, std::string_view relative)
    : handle_(std::make_unique<Handle>()), relative_(relative) {
    const fs::path location = root / path_from_utf8(relative).make_preferred();
    fs::path level = root;
    // Tests each level in turn: for "data/maps/a.bin" that is data, then data/maps, then the file.
    // FILE_FLAG_OPEN_REPARSE_POINT covers only the last component of a path, so links among the
    // parent folders have to be found here.
    for (const std::string_view name : split_fields(relative, '/')) {
        level /= path_from_utf8(name);
        if (is_link(level)) throw Error("Lien refuse dans le dossier client : " + relative_);
    }
    // Others may read but not write while the file is published.
    handle_->file.reset(CreateFileW(location.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle_->file) {
        // Saved at once, because building the messages below could overwrite the thread's last
        // error.
        const DWORD code = GetLastError();
        // Sharing only reads makes the open fail when another program already holds the file with
        // write access.
        if (code == ERROR_SHARING_VIOLATION) {
            throw Error("Fichier ouvert en ecriture par un autre programme : " + relative_ +
                        " (le fermer, puis relancer)");
        }
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            throw Error("Fichier modifie pendant la publication : " + relative_ +
                        " (publier un dossier client au repos)");
        }
        throw fs::filesystem_error("open", location, std::error_code(static_cast<int>(code), std::system_category()));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_->file.get(), &info)) {
        throw fs::filesystem_error("open", location, last_system_error());
    }
    // Asks the open handle rather than the path, so a link put in place after the walk above is
    // still caught.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        throw Error("Lien refuse dans le dossier client : " + relative_);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(handle_->file.get()) != FILE_TYPE_DISK) {
        throw Error("Fichier special refuse : " + relative_);
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

ClientFile::~ClientFile() = default;

// Returns how many bytes were read, which may be fewer than the capacity, and 0 at the end of the
// file; callers loop until then.
std::size_t ClientFile::read(char* buffer, std::size_t capacity) {
    DWORD count = 0;
    // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB, even with a larger
    // buffer.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!ReadFile(handle_->file.get(), buffer, wanted, &count, nullptr)) {
        throw Error("Lecture incomplete : " + relative_);
    }
    return count;
}

// Moves the same handle back to offset 0, so a second pass reads the file opened at construction,
// with writers still shut out.
void ClientFile::rewind() {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_->file.get(), start, nullptr, FILE_BEGIN)) {
        throw Error("Lecture incomplete : " + relative_);
    }
}

NewFile::NewFile(const fs::path& path) : handle_(std::make_unique<Handle>()), path_(path) {
    // An existing file is emptied, and share mode 0 keeps every other open out until this object
    // is destroyed.
    handle_->file.reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle_->file) throw fs::filesystem_error("create", path, last_system_error());
}

NewFile::~NewFile() = default;

void NewFile::write(std::string_view bytes) {
    // Each pass drops what was written, so 2.5 GiB takes at least three calls. A successful call
    // that wrote nothing counts as a failure, otherwise the loop would never end.
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(handle_->file.get(), bytes.data(), wanted, &written, nullptr) || written == 0) {
            throw fs::filesystem_error("write", path_, last_system_error());
        }
        bytes.remove_prefix(written);
    }
}

void NewFile::flush() {
    if (!FlushFileBuffers(handle_->file.get())) throw fs::filesystem_error("flush", path_, last_system_error());
}

void flush_files(const std::vector<fs::path>& files) {
    for (const fs::path& file : files) {
        // FlushFileBuffers needs a handle with write access. A NewFile still open on the same path
        // would make this open fail, so it must be destroyed first.
        UniqueFile handle(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle || !FlushFileBuffers(handle.get())) throw fs::filesystem_error("flush", file, last_system_error());
    }
}

void rename_file(const fs::path& source, const fs::path& target) {
    // Write-through: on Windows the move reaches the disk with the call itself.
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw fs::filesystem_error("rename", source, target, last_system_error());
    }
}

// Nothing to do here, because rename_file already asks for write-through on each move.
void sync_folder(const fs::path&) {}

}  // namespace valmorine::builder
