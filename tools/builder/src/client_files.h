// Client files read through one open handle each, never through a link, and the object files
// written from them. A file swapped for a link after the folder walk is refused when it is
// opened, and everything published from it (size, digest, object) comes from that one open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace valmorine::builder {

// True for a link of any kind: a symbolic link, and on Windows any reparse point (junction,
// mount point, folder link), which the standard library's status does not report there.
bool is_link(const std::filesystem::path& path);

class ClientFile {
public:
    // Opens `relative` (a manifest path) under `root` for reading, passing through no link at
    // any level below `root`, and requires a regular file. Refusals name `relative`.
    ClientFile(const std::filesystem::path& root, std::string_view relative);
    ~ClientFile();
    ClientFile(const ClientFile&) = delete;
    ClientFile& operator=(const ClientFile&) = delete;

    // The size when opened.
    std::uint64_t size() const { return size_; }
    // Up to `capacity` bytes; 0 at the end of the file.
    std::size_t read(char* buffer, std::size_t capacity);
    // Back to the first byte of the same open file.
    void rewind();

    struct Handle;

private:
    std::unique_ptr<Handle> handle_;
    std::uint64_t size_ = 0;
    std::string relative_;
};

// A file created or truncated for writing, flushed to the disk on request.
class NewFile {
public:
    explicit NewFile(const std::filesystem::path& path);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    void write(std::string_view bytes);
    void flush();

    struct Handle;

private:
    std::unique_ptr<Handle> handle_;
    std::filesystem::path path_;
};

// Flushes the files, all written and closed and all on one file system, to the disk. On Linux one syncfs of their file
// system: a flush per file costs a journal commit each, seconds for a few thousand files.
void flush_files(const std::vector<std::filesystem::path>& files);

// Moves a complete, flushed file over its target in one step. The folder entry reaches the
// disk with sync_folder, called once after many renames into one folder.
void rename_file(const std::filesystem::path& source, const std::filesystem::path& target);
void sync_folder(const std::filesystem::path& folder);

}  // namespace valmorine::builder
