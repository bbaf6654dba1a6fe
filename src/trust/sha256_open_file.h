// SHA-256 through a handle the caller already holds: what is hashed is what the handle keeps
// open, whatever happens to the file's name meanwhile.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/handles.h"
#include "core/read_ahead.h"

namespace valmorine {

// From the handle's current position to the end of the file, as 64 lowercase hexadecimal
// characters; the failures of sha256_file_hex.
std::string sha256_open_file_hex(const UniqueFile& file);

// The same through a read buffer the caller keeps, from a file opened by
// open_shared_for_reading with the same `ahead`: the digest, abandon and failures of
// sha256_file_hex with a buffer, once the file is open.
std::optional<std::string> sha256_open_file_hex(const UniqueFile& file, std::span<char> buffer,
                                                const std::function<bool()>& abandon, ReadAhead ahead);

}  // namespace valmorine
