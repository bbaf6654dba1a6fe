// SHA-256 through a handle the caller already holds: what is hashed is what the handle keeps
// open, whatever happens to the file's name meanwhile.
#pragma once

#include <string>

#include "core/handles.h"

namespace valmorine {

// From the handle's current position to the end of the file, as 64 lowercase hexadecimal
// characters; the failures of sha256_file_hex.
std::string sha256_open_file_hex(const UniqueFile& file);

}  // namespace valmorine
