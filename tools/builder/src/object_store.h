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

namespace valmorine::builder {

struct StoredObject {
    std::string sha256;
    std::uint64_t size = 0;
};

// True when objects/<sha256> is a regular file (not a link) of `size` bytes.
bool object_in_place(const std::filesystem::path& objects, const std::string& sha256, std::uint64_t size);

// Reads `file` to its end once, hashing it, and returns its digest and size; its object is
// then in place. When `expected` (the digest the published release gives the same path) has
// its object in place with the file's size, the file is only hashed, and copied only when it
// turns out to differ. New objects are flushed and renamed into place; the caller syncs the
// folder once at the end with sync_folder.
StoredObject store_client_file(const std::filesystem::path& objects, ClientFile& file, std::string_view relative,
                               const std::optional<std::string>& expected);

// Writes bytes already read (the patcher executable) as the object of their digest, unless it
// is in place, and syncs the folder.
void store_bytes_object(const std::filesystem::path& objects, std::string_view bytes, const std::string& sha256);

// The temporary files ("*.next") that a killed run left directly in `folder`.
std::vector<std::filesystem::path> unfinished_files(const std::filesystem::path& folder);

}  // namespace valmorine::builder
