/*
 * Reads small files whole and makes writes and replacements durable, reporting its own failures as
 * Error. Each operation first refuses reparse points on the paths it is given, and the two that
 * change the disk then create the missing parent folders. A caller replacing a file safely writes
 * a sibling with write_durable, then moves it with replace_durable.
 */
#include "files/durable_files.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/block_reader.h"
#include "core/error.h"
#include "core/handles.h"
#include "core/platform_path.h"
#include "files/file_system.h"
#include "files/own_file.h"
#include "files/safe_paths.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t write_chunk_bytes = 1048576;

// A bare file name has no parent, so there is nothing to create.
void make_parent_folders(const fs::path& path) {
    if (path.has_parent_path()) make_directories(path.parent_path());
}
}  // namespace

std::string read_bounded(const fs::path& path, std::uint32_t limit) {
    refuse_reparse_points(path);
    if (file_status(path) != FileType::regular) throw Error("Fichier absent ou trop grand");
    const std::uint64_t size = file_size_of(path);
    if (size > limit) throw Error("Fichier absent ou trop grand");

    const UniqueFile file = open_shared_for_reading(path);
    if (!file) throw Error("Lecture impossible");

    std::string bytes;
    // The size has passed a 32-bit limit by now, so the cast loses nothing and the reservation
    // stays bounded.
    bytes.reserve(static_cast<std::size_t>(size));
    const bool complete = read_blocks(file, [&](std::string_view block) {
        // Another writer may have grown the file since its size was checked.
        if (bytes.size() + block.size() > limit) throw Error("Fichier trop grand pendant lecture");
        bytes.append(block);
    });
    if (!complete) throw Error("Lecture incomplete");
    return bytes;
}

void write_durable(const fs::path& path, std::string_view bytes) {
    refuse_reparse_points(path);
    make_parent_folders(path);
    // Never written through another name: a hard link in its place is replaced by a new file.
    UniqueFile file = open_own_file(path, GENERIC_WRITE, 0, OwnFile::truncate);
    if (!file) throw Error("Ecriture impossible ou fichier verrouille");

    std::size_t written = 0;
    while (written < bytes.size()) {
        // The cap keeps the count within a DWORD: 2500000 bytes go out as 1048576, 1048576 and
        // 402848.
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size() - written, write_chunk_bytes));
        DWORD done = 0;
        // A call that succeeds but writes nothing counts as a failure, or the loop would never
        // advance.
        if (!WriteFile(file.get(), bytes.data() + written, chunk, &done, nullptr) || done == 0) {
            FlushFileBuffers(file.get());
            file.reset();
            throw Error("Ecriture ou synchronisation impossible");
        }
        written += done;
    }
    // Empty input skips the loop but is still flushed, leaving an empty file.
    const bool flushed = FlushFileBuffers(file.get());
    file.reset();
    if (!flushed) throw Error("Ecriture ou synchronisation impossible");
}

void replace_durable(const fs::path& source, const fs::path& target) {
    refuse_reparse_points(source);
    refuse_reparse_points(target);
    // Only the target's folders are created, and they stay even when the move fails.
    make_parent_folders(target);
    // No MOVEFILE_COPY_ALLOWED: a move within one volume is the only all-or-nothing swap.
    if (!MoveFileExW(platform_path(source).c_str(), platform_path(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw Error("Remplacement impossible (fichier verrouille ?)");
    }
}

}  // namespace valmorine
