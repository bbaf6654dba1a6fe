// The signed release manifest: its record, its one-pass parser and its writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace valmorine {

struct FileEntry {
    std::string path;    // as written in the manifest, not folded
    std::string sha256;  // 64 lowercase hexadecimal characters
    std::uint64_t size = 0;
};

struct DeleteEntry {
    std::string path;
    std::string sha256;  // what the file must hash to before it may be deleted
};

// All fields zero or empty: nothing is installed.
struct Release {
    std::uint64_t sequence = 0;
    std::uint32_t min_patcher_version = 0;
    std::string release_id;
    std::string label;
    std::string text;  // the whole manifest, byte for byte as signed
    std::vector<FileEntry> files;
    std::vector<DeleteEntry> deletes;
};

// Only ever given text whose signature has been verified. The text becomes the record's `text`:
// a caller that owns the fetched bytes moves them in, so an 8 MiB manifest is never copied.
Release parse_manifest(std::string text);

// The one written form of a release, entries in the order given. Whatever the parser accepts,
// this writes back byte for byte.
std::string manifest_text(const Release& release);

// A release identifier or label: 1 to 64 of letters, digits, ".", "-" and "_"
// ("Identifiant de publication invalide").
void check_identifier(std::string_view identifier);

// n separators give n + 1 pieces, empty pieces kept.
std::vector<std::string_view> split_fields(std::string_view text, char separator);

}  // namespace valmorine
