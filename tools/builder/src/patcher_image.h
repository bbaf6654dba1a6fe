// What `self` requires of an executable before every installation takes it as its patcher:
// a Windows PE image that carries the patcher's version resource, and that trusts the key
// signing the publication (else, once installed, it refuses every later release).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace valmorine::builder {

// The resources a patcher executable carries for this tool: its version (32-bit
// little-endian) and the trusted key it was built with (128 hexadecimal characters).
inline constexpr std::uint32_t version_resource = 40001;
inline constexpr std::uint32_t trusted_key_resource = 40003;

struct PatcherImage {
    std::uint32_t version = 0;
    std::string trusted_key;
};

// Reads both resources; refusals name `name` and say what the file is missing.
PatcherImage read_patcher_image(std::string_view image, std::string_view name);

// Refuses, saying so plainly, when the executable trusts another key than `signing_key`.
void require_same_key(const PatcherImage& patcher, std::string_view signing_key, std::string_view name);

// A key rotation: the executable must trust exactly `new_key`, named by the operator, and
// that key must not be the signing key.
void require_key_change(const PatcherImage& patcher, std::string_view signing_key, std::string_view new_key,
                        std::string_view name);

}  // namespace valmorine::builder
