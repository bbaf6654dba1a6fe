// The strong sum of a block map entry: the first 16 bytes of the block's SHA-256, computed here
// in plain C++ (with the CPU's SHA instructions where it has them) rather than on the platform's
// hash. The sum only points the patcher at bytes of the old file that are likely the block's:
// it decides nothing about trust, since the rebuilt file is checked against the manifest's
// digest like any download, and every integrity digest (files, manifest, signatures) stays in
// `trust`. It must be the very same computation in the publishing tool and in the patcher, and
// the scan of an old file hashes almost all of it, so it is one function, and a fast one.
#pragma once

#include <array>
#include <string_view>

namespace valmorine {

using StrongSum = std::array<unsigned char, 16>;

StrongSum block_strong_sum(std::string_view block);

namespace detail {

// The two computations of the same SHA-256: FIPS 180-4 in portable C++, and the x86-64 SHA
// extensions. block_strong_sum takes the second when the CPU has it.
enum class Sha256Path { portable, sha_extensions };

using BlockDigest = std::array<unsigned char, 32>;

// Whether this build and this CPU can take `path` (the CPU is asked once).
bool sha256_path_available(Sha256Path path);

// The whole SHA-256 of `bytes` through `path`; through the portable one when `path` is not
// available, so that no caller can reach an instruction the CPU lacks.
BlockDigest block_sha256(std::string_view bytes, Sha256Path path);

}  // namespace detail
}  // namespace valmorine
