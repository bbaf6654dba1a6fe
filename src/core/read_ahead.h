// How a file is read block by block: one block after another, or with the next block
// already being read while the reader works on the last one.
#pragma once

namespace valmorine {

enum class ReadAhead { none, next_block };

}  // namespace valmorine
