// The limits of every format the patcher reads, in one place: the publishing tool checks what
// it writes against these same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace valmorine {

inline constexpr std::uint32_t manifest_limit = 8388608;    // bytes of "manifest.rpm"
inline constexpr std::size_t manifest_entry_limit = 50000;  // FILE and DELETE lines together
inline constexpr std::size_t signature_bytes = 64;          // r then s
// A signed state file: the signature's 128 hexadecimal characters and a line feed, then the
// manifest.
inline constexpr std::uint32_t signed_state_limit = manifest_limit + 2 * signature_bytes + 1;
inline constexpr std::uint32_t self_descriptor_limit = 1024;   // bytes of "self.rpm"
inline constexpr std::uint32_t launcher_content_limit = 4096;  // bytes of "launcher.txt"
inline constexpr std::size_t launcher_value_limit = 180;       // bytes of one launcher value
inline constexpr std::uint32_t config_file_limit = 8192;       // bytes of a configuration file

inline constexpr std::uint64_t max_version = 4294967295ULL;     // patcher versions
inline constexpr std::uint64_t max_file_size = 17179869184ULL;  // 16 GiB
inline constexpr std::uint64_t max_sequence = 18446744073709551615ULL;

}  // namespace valmorine
