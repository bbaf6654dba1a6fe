// A small PE32+ image with an RCDATA resource tree, built byte by byte: what the tool reads
// from a patcher executable, without a Windows build at hand.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace valmorine::builder::test {

class PeWriter {
public:
    void u16(std::uint32_t at, std::uint32_t value) {
        grow(at + 2);
        bytes_[at] = static_cast<char>(value);
        bytes_[at + 1] = static_cast<char>(value >> 8);
    }
    void u32(std::uint32_t at, std::uint32_t value) {
        u16(at, value & 0xFFFF);
        u16(at + 2, value >> 16);
    }
    void put(std::uint32_t at, const std::string& data) {
        grow(at + static_cast<std::uint32_t>(data.size()));
        bytes_.replace(at, data.size(), data);
    }
    void grow(std::uint32_t size) {
        if (bytes_.size() < size) bytes_.resize(size, '\0');
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The image, with one RCDATA resource per entry of `resources` (id -> bytes).
inline std::string pe_image(const std::map<std::uint32_t, std::string>& resources) {
    constexpr std::uint32_t header = 0x40;  // "PE\0\0"
    constexpr std::uint32_t optional_header = header + 4 + 20;
    constexpr std::uint32_t section_table = optional_header + 240;
    constexpr std::uint32_t raw = 0x200;
    constexpr std::uint32_t rva = 0x1000;
    PeWriter image;
    image.put(0, "MZ");
    image.u32(0x3C, header);
    image.put(header, std::string("PE\0\0", 4));
    image.u16(header + 4, 0x8664);  // machine
    image.u16(header + 6, 1);       // one section
    image.u16(header + 20, 240);    // size of the optional header
    image.u16(optional_header, 0x20B);
    image.u32(optional_header + 108, 16);  // data directories

    // The tree: root (type RCDATA) -> one directory of ids -> one language each -> data.
    PeWriter tree;
    const auto count = static_cast<std::uint32_t>(resources.size());
    tree.u16(14, 1);
    tree.u32(16, 10);
    tree.u32(20, 0x80000000u | 24);
    tree.u16(24 + 14, count);
    std::uint32_t next = 24 + 16 + 8 * count;
    std::uint32_t index = 0;
    std::map<std::uint32_t, std::uint32_t> data_entries;
    for (const auto& [id, data] : resources) {
        tree.u32(24 + 16 + 8 * index, id);
        tree.u32(24 + 16 + 8 * index + 4, 0x80000000u | next);
        tree.u16(next + 14, 1);
        tree.u32(next + 16, 0x409);
        data_entries[id] = next + 24;
        tree.u32(next + 20, next + 24);
        next += 24 + 16;
        ++index;
    }
    for (const auto& [id, data] : resources) {
        tree.u32(data_entries[id], rva + next);
        tree.u32(data_entries[id] + 4, static_cast<std::uint32_t>(data.size()));
        tree.put(next, data);
        next += static_cast<std::uint32_t>(data.size() + 7) / 8 * 8;
    }
    tree.grow(next);
    const auto size = static_cast<std::uint32_t>(tree.bytes().size());
    image.u32(optional_header + 112 + 2 * 8, rva);
    image.u32(optional_header + 112 + 2 * 8 + 4, size);
    image.put(section_table, ".rsrc");
    image.u32(section_table + 8, size);
    image.u32(section_table + 12, rva);
    image.u32(section_table + 16, size);
    image.u32(section_table + 20, raw);
    image.put(raw, tree.bytes());
    return image.bytes();
}

inline std::string u32_bytes(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// A patcher image of `version` that trusts `key`.
inline std::string patcher_pe(std::uint32_t version, const std::string& key) {
    return pe_image({{40001, u32_bytes(version)}, {40002, u32_bytes(2)}, {40003, key}});
}

}  // namespace valmorine::builder::test
