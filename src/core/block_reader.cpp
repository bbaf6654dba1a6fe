/*
 * Opens files for shared reading and hands their bytes to a callback in order, through one of two
 * loops. The plain loop alternates a synchronous read and the callback on one buffer. The
 * read-ahead loop keeps an overlapped read filling one half of the buffer while the callback works
 * on the other. The mode given at opening and the one given to read_blocks must match, because an
 * overlapped handle keeps no file position and needs an offset with each read. Both loops end on
 * the end of the file, a failed read or a callback that returns false.
 */
#include "core/block_reader.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/platform_path.h"

namespace valmorine {

namespace {

// The one read in flight on a file opened for overlapped reads. Whatever way the caller
// leaves, the read is cancelled and waited for, so the block and this record outlive it.
class ReadInFlight {
public:
    ReadInFlight(HANDLE file, HANDLE event) : file_(file), event_(event) {}
    ReadInFlight(const ReadInFlight&) = delete;
    ReadInFlight& operator=(const ReadInFlight&) = delete;
    ~ReadInFlight() {
        if (!pending_) return;
        // This only asks for the cancellation: the system may still write into the block and
        // overlapped_ until the wait below returns.
        CancelIoEx(file_, &overlapped_);
        DWORD got = 0;
        GetOverlappedResult(file_, &overlapped_, &got, TRUE);
    }

    // False when the read could not be started.
    bool start(char* into, DWORD bytes, std::uint64_t offset) {
        overlapped_ = OVERLAPPED{};
        // The 64-bit offset is split in two: 5 GiB gives OffsetHigh 1 and Offset 0x40000000.
        overlapped_.Offset = static_cast<DWORD>(offset);
        overlapped_.OffsetHigh = static_cast<DWORD>(offset >> 32);
        overlapped_.hEvent = event_;
        // A read that completes at once is treated like a pending one, since finish collects the
        // byte count in both cases.
        if (ReadFile(file_, into, bytes, nullptr, &overlapped_) || GetLastError() == ERROR_IO_PENDING) {
            pending_ = true;
            return true;
        }
        // The end of the file may be reported already here; it counts as started, so that finish
        // returns 0 instead of a failure.
        at_end_ = GetLastError() == ERROR_HANDLE_EOF;
        return at_end_;
    }

    // The bytes the read brought, 0 at the end of the file, nothing when it failed.
    std::optional<DWORD> finish() {
        if (!pending_) return at_end_ ? std::optional<DWORD>(0) : std::nullopt;
        pending_ = false;
        DWORD got = 0;
        if (GetOverlappedResult(file_, &overlapped_, &got, TRUE)) return got;
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        return std::nullopt;
    }

private:
    HANDLE file_;
    HANDLE event_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
    bool at_end_ = false;
};

ReadEnd read_blocks_ahead(const UniqueFile& file, std::span<char> buffer,
                          const std::function<bool(std::string_view)>& consume) {
    // A 65536-byte buffer gives two blocks of 32768. A single byte would give a block of 0, and an
    // empty read looks like the end of the file.
    const DWORD block = static_cast<DWORD>(std::min<std::size_t>(buffer.size() / 2, read_ahead_block_bytes));
    char* const halves[2] = {buffer.data(), buffer.data() + block};
    // Declared before the read, so that it is closed only after the read's destructor has finished
    // waiting on it.
    const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return ReadEnd::failed;
    ReadInFlight read(file.get(), event.get());
    std::uint64_t offset = 0;
    if (!read.start(halves[0], block, offset)) return ReadEnd::failed;
    for (unsigned current = 0;; current ^= 1) {
        const std::optional<DWORD> got = read.finish();
        if (!got) return ReadEnd::failed;
        if (*got == 0) return ReadEnd::end_of_file;
        // Advances by the bytes received, not by the block size, so a short read leaves no gap:
        // with blocks of 32768, a file of 100000 bytes is read at 0, 32768, 65536 and 98304, the
        // last bringing 1696.
        offset += *got;
        // A failure to start the next read counts only after this block, as it would one block
        // at a time.
        const bool next = read.start(halves[current ^ 1], block, offset);
        if (!consume(std::string_view(halves[current], *got))) return ReadEnd::stopped;
        if (!next) return ReadEnd::failed;
    }
}

}  // namespace

UniqueFile open_shared_for_reading(const std::filesystem::path& path, ReadAhead ahead) {
    const DWORD overlapped = ahead == ReadAhead::next_block ? FILE_FLAG_OVERLAPPED : 0;
    // Delete sharing is not granted, so other programs can write to the file but not delete or
    // rename it while this handle is open.
    return UniqueFile(CreateFileW(platform_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | overlapped, nullptr));
}

std::optional<std::uint64_t> size_of_open_file(const UniqueFile& file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool read_blocks(const UniqueFile& file, const std::function<void(std::string_view)>& consume) {
    std::vector<char> block(read_block_bytes);
    // The wrapper never asks to stop, so any end other than end_of_file is a failed read.
    return read_blocks(file, block, [&](std::string_view bytes) {
               consume(bytes);
               return true;
           }) == ReadEnd::end_of_file;
}

ReadEnd read_blocks(const UniqueFile& file, std::span<char> buffer,
                    const std::function<bool(std::string_view)>& consume, ReadAhead ahead) {
    if (ahead == ReadAhead::next_block) return read_blocks_ahead(file, buffer, consume);
    const DWORD block = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), read_block_bytes));
    for (;;) {
        DWORD got = 0;
        // Reads on from the handle's current position, so a second call on the same handle does
        // not start the file again.
        if (!ReadFile(file.get(), buffer.data(), block, &got, nullptr)) return ReadEnd::failed;
        if (got == 0) return ReadEnd::end_of_file;
        if (!consume(std::string_view(buffer.data(), got))) return ReadEnd::stopped;
    }
}

}  // namespace valmorine
