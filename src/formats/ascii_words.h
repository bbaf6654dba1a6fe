// Eight bytes of text at a time, for the scans that run over a whole manifest: a word is loaded
// from memory as it lies, so its low byte is the first character on the little-endian machines
// the patcher runs on.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(_MSC_VER)
#include <stdlib.h>
#endif

namespace valmorine::ascii_words {

constexpr std::uint64_t each_byte(std::uint8_t value) { return 0x0101010101010101ULL * value; }

constexpr std::uint64_t top_bits = each_byte(0x80);

inline std::uint64_t load(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The top bit of each byte that lies in [first, last]. Only for words whose bytes are all below
// 0x80: an addition then never carries from one byte into the next.
constexpr std::uint64_t within(std::uint64_t word, char first, char last) {
    const std::uint64_t at_least_first = word + each_byte(static_cast<std::uint8_t>(0x80 - first));
    const std::uint64_t above_last = word + each_byte(static_cast<std::uint8_t>(0x80 - last - 1));
    return at_least_first & ~above_last & top_bits;
}

// A to Z become a to z, and nothing else changes.
constexpr char fold_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// A to Z become a to z, eight bytes at once; bytes below 0x80 only.
constexpr std::uint64_t fold(std::uint64_t word) {
    return word | (within(word, 'A', 'Z') >> 2);  // 0x80 >> 2 is the case bit
}

inline std::uint64_t byte_swap(std::uint64_t word) {
#if defined(_MSC_VER)
    return _byteswap_uint64(word);
#else
    return __builtin_bswap64(word);
#endif
}

// Where `byte` first occurs in text from `from` on, or npos; any bytes. A zero byte of
// word ^ pattern is a match, and the lowest flagged byte of the classic zero test is exact.
inline std::size_t find_byte(std::string_view text, char byte, std::size_t from) {
    const std::uint64_t pattern = each_byte(static_cast<std::uint8_t>(byte));
    std::size_t i = from;
    for (; i + 8 <= text.size(); i += 8) {
        const std::uint64_t x = load(text.data() + i) ^ pattern;
        const std::uint64_t zero = (x - each_byte(1)) & ~x & top_bits;
        if (zero != 0) return i + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
    }
    for (; i < text.size(); ++i) {
        if (text[i] == byte) return i;
    }
    return std::string_view::npos;
}

}  // namespace valmorine::ascii_words
