/*
 * Finds a raw data resource, and the file size the headers imply, by walking the bytes of a PE
 * image with explicit offsets. Numeric fields go through a bounds-checked view that throws one
 * common error when a field lies outside the bytes. Both the size computation and the resource
 * lookup first validate the signatures and the optional header magic, then derive the section
 * table and data directories. The lookup turns virtual addresses into file offsets through the
 * section table and descends three levels: type, name, language.
 */
#include "pe_resources.h"

#include <algorithm>

#include "core/error.h"

namespace valmorine::builder {
namespace {

[[noreturn]] void malformed() { throw Error("Executable PE illisible"); }

// Little-endian reader over bytes it does not own. Offsets are 64-bit while the fields read are at
// most 32 bits, so a table position plus 40 times an index does not wrap before the bounds check.
class Image {
public:
    explicit Image(std::string_view bytes) : bytes_(bytes) {}
    std::uint32_t u16(std::uint64_t at) const {
        if (at + 2 > bytes_.size()) malformed();
        return byte(at) | (byte(at + 1) << 8);
    }
    std::uint32_t u32(std::uint64_t at) const { return u16(at) | (u16(at + 2) << 16); }
    // The size is compared with what remains after `at`, so no sum is formed that could wrap. A
    // zero size at the very end gives an empty view.
    std::string_view slice(std::uint64_t at, std::uint64_t size) const {
        if (at > bytes_.size() || size > bytes_.size() - at) malformed();
        return bytes_.substr(at, size);
    }

private:
    std::uint32_t byte(std::uint64_t at) const { return static_cast<unsigned char>(bytes_[at]); }
    std::string_view bytes_;
};

constexpr std::uint32_t rt_rcdata = 10;
constexpr std::uint32_t subdirectory = 0x80000000u;

}  // namespace

bool looks_like_pe(std::string_view image) {
    // With at least 64 bytes the field at 0x3C can be read, so a short file gives false instead of
    // an exception.
    if (image.size() < 0x40 || image.substr(0, 2) != "MZ") return false;
    const std::uint32_t pe = Image(image).u32(0x3C);
    // The explicit length 4 keeps the two null bytes, which a conversion from a plain literal
    // would cut off.
    return pe <= image.size() - 4 && image.substr(pe, 4) == std::string_view("PE\0\0", 4);
}

namespace {

struct Headers {
    std::uint64_t coff = 0;  // the COFF file header
    std::uint32_t sections = 0;
    std::uint64_t optional_header = 0;
    std::uint32_t magic = 0;  // 0x10B (PE32) or 0x20B (PE32+)
};

// With the PE signature at 0x80, the COFF header starts at 0x84 and its 20 bytes put the optional
// header at 0x98.
Headers read_headers(std::string_view bytes) {
    if (!looks_like_pe(bytes)) malformed();
    const Image image(bytes);
    Headers headers;
    headers.coff = image.u32(0x3C) + 4;
    headers.sections = image.u16(headers.coff + 2);
    headers.optional_header = headers.coff + 20;
    headers.magic = image.u16(headers.optional_header);
    if (headers.magic != 0x10B && headers.magic != 0x20B) malformed();
    return headers;
}

}  // namespace

// The result comes from declared sizes and may exceed the bytes given; that is not refused here.
std::uint64_t pe_described_size(std::string_view bytes) {
    const Image image(bytes);
    const Headers headers = read_headers(bytes);
    const std::uint64_t coff = headers.coff;
    const std::uint32_t sections = headers.sections;
    const std::uint64_t optional_header = headers.optional_header;
    const std::uint32_t magic = headers.magic;
    const std::uint64_t section_table = optional_header + image.u16(coff + 16);
    std::uint64_t end = section_table + 40ULL * sections;
    for (std::uint32_t i = 0; i < sections; ++i) {
        const std::uint64_t section = section_table + 40ULL * i;
        const std::uint64_t raw_size = image.u32(section + 16);
        // Sections without raw data are skipped so that their file pointer plays no part. A
        // pointer of 0x400 with a raw size of 0x200 gives an end of 0x600.
        if (raw_size != 0) end = std::max(end, image.u32(section + 20) + raw_size);
    }
    // A COFF symbol table (debug builds) follows the sections, then its string table, which
    // starts with its own length.
    if (const std::uint64_t symbols = image.u32(coff + 8); symbols != 0) {
        const std::uint64_t strings = symbols + 18ULL * image.u32(coff + 12);
        end = std::max(end, strings + image.u32(strings));
    }
    // The certificate table of a signed image, the one data directory given as a file offset.
    const std::uint64_t directories = optional_header + (magic == 0x20B ? 112 : 96);
    // The directory count sits just before the table. Index 4 exists when the count is at least 5,
    // and at 8 bytes an entry it starts 32 bytes in.
    if (image.u32(directories - 4) > 4) {
        const std::uint64_t certificates = image.u32(directories + 4 * 8);
        const std::uint64_t size = image.u32(directories + 4 * 8 + 4);
        if (certificates != 0) end = std::max(end, certificates + size);
    }
    return end;
}

// The result is a view into `bytes`, which must outlive it. A level absent from the tree gives
// nullopt, while an address outside the sections throws.
std::optional<std::string_view> pe_rcdata(std::string_view bytes, std::uint32_t id) {
    const Image image(bytes);
    const Headers headers = read_headers(bytes);
    const std::uint64_t coff = headers.coff;
    const std::uint32_t sections = headers.sections;
    const std::uint64_t optional_header = headers.optional_header;
    const std::uint32_t magic = headers.magic;
    const std::uint64_t directories = optional_header + (magic == 0x20B ? 112 : 96);
    const std::uint32_t directory_count = image.u32(directories - 4);
    if (directory_count <= 2) return std::nullopt;
    const std::uint32_t resource_rva = image.u32(directories + 2 * 8);
    if (resource_rva == 0) return std::nullopt;
    const std::uint64_t section_table = optional_header + image.u16(coff + 16);
    const auto file_offset = [&](std::uint64_t rva) -> std::uint64_t {
        for (std::uint32_t i = 0; i < sections; ++i) {
            const std::uint64_t section = section_table + 40ULL * i;
            const std::uint64_t start = image.u32(section + 12);
            const std::uint64_t length = std::max(image.u32(section + 8), image.u32(section + 16));
            // Address 0x5010 in a section mapped at 0x5000 with raw data at 0x3200 gives file
            // offset 0x3210.
            if (rva >= start && rva < start + length) return image.u32(section + 20) + (rva - start);
        }
        malformed();
    };
    const std::uint64_t root = file_offset(resource_rva);
    // One level of the resource tree: the entry named `wanted`, or the first when any will do.
    const auto find = [&](std::uint64_t directory,
                          std::optional<std::uint32_t> wanted) -> std::optional<std::uint32_t> {
        // Named entries come first and numbered ones follow. A named entry has its high bit set,
        // so it cannot match a small numeric id.
        const std::uint32_t count = image.u16(directory + 12) + image.u16(directory + 14);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t entry = directory + 16 + 8ULL * i;
            if (!wanted || image.u32(entry) == *wanted) return image.u32(entry + 4);
        }
        return std::nullopt;
    };
    const auto type = find(root, rt_rcdata);
    if (!type || !(*type & subdirectory)) return std::nullopt;
    // Offsets inside the tree count from its root, not from the directory that holds them.
    const auto name = find(root + (*type & ~subdirectory), id);
    if (!name || !(*name & subdirectory)) return std::nullopt;
    const auto language = find(root + (*name & ~subdirectory), std::nullopt);
    if (!language || (*language & subdirectory)) return std::nullopt;
    const std::uint64_t data = root + *language;
    // Unlike the offsets of the tree, a data entry holds a virtual address, so it goes through the
    // section table again.
    return image.slice(file_offset(image.u32(data)), image.u32(data + 4));
}

std::optional<std::uint32_t> pe_rcdata_u32(std::string_view image, std::uint32_t id) {
    const std::optional<std::string_view> data = pe_rcdata(image, id);
    if (!data) return std::nullopt;
    if (data->size() != 4) throw Error("Ressource de version illisible");
    return Image(*data).u32(0);
}

}  // namespace valmorine::builder
