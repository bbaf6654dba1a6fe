// RCDATA resources of a Windows PE image, read from its bytes, so that both builds of the
// tool can look into a patcher executable without loading it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace valmorine::builder {

// True when the bytes start like a PE image: the "MZ" header pointing at a "PE\0\0" header.
bool looks_like_pe(std::string_view image);

// The file size the headers describe: the end of the last section's raw data, of the COFF
// symbol and string tables and of the certificate table. Throws "Executable PE illisible"
// when a header lies outside the bytes.
std::uint64_t pe_described_size(std::string_view image);

// The bytes of the RCDATA resource `id` (first language), if the image has one. Throws
// "Executable PE illisible" when the image's headers or resource tree are malformed.
std::optional<std::string_view> pe_rcdata(std::string_view image, std::uint32_t id);

// The value of a 32-bit little-endian RCDATA resource; "Ressource de version illisible" when
// the resource has another size.
std::optional<std::uint32_t> pe_rcdata_u32(std::string_view image, std::uint32_t id);

}  // namespace valmorine::builder
