// The content-addressed objects of a publication folder, written from client files that are
// each opened once: the digest in the manifest is the digest of the bytes that went into the
// object, computed as they were written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_files.h"
#include "hashing_progress.h"

namespace valmorine::builder {

struct StoredObject {
    std::string sha256;
    std::uint64_t size = 0;
};

// True when objects/<sha256> is a regular file (not a link) of `size` bytes.
bool object_in_place(const std::filesystem::path& objects, const std::string& sha256, std::uint64_t size);

// True when objects/<sha256> holds exactly `size` bytes whose digest is `sha256`.
bool object_holds(const std::filesystem::path& objects, const std::string& sha256, std::uint64_t size);

// The objects of one publication run. Each client file is read to its end once and hashed as
// it is copied into a temporary object; the temporary objects are flushed and moved under
// their digests all together at the end (place_all), so that the disk writes back earlier
// copies while later files are read, instead of the two waiting for each other. An object's
// name therefore only ever points at content already on the disk.
class ObjectBatch {
public:
    explicit ObjectBatch(std::filesystem::path objects);
    // Temporary objects not placed (a failed run) are removed.
    ~ObjectBatch();
    ObjectBatch(const ObjectBatch&) = delete;
    ObjectBatch& operator=(const ObjectBatch&) = delete;

    // Returns the digest and size of what was read. When `expected` (the digest the live
    // release gives the same path) has its object in place with the file's size, the file and
    // the object are only hashed, and the file copied only when either turns out to differ.
    StoredObject store(ClientFile& file, std::string_view relative, const std::optional<std::string>& expected);

    // Every client byte read and every file stored is counted there from now on.
    void report_to(HashingProgress& progress) { progress_ = &progress; }

    // Flushes every temporary object, moves each under its digest and syncs the folder.
    void place_all();

private:
    struct Pending {
        std::filesystem::path temporary;
        std::string sha256;
        std::uint64_t size = 0;
    };
    std::filesystem::path objects_;
    std::vector<Pending> pending_;
    HashingProgress* progress_ = nullptr;
};

// Writes bytes already read (the patcher executable) as the object of their digest, unless it
// is in place, and syncs the folder.
void store_bytes_object(const std::filesystem::path& objects, std::string_view bytes, const std::string& sha256);

// The temporary files ("*.next") that a killed run left directly in `folder`.
std::vector<std::filesystem::path> unfinished_files(const std::filesystem::path& folder);

}  // namespace valmorine::builder
