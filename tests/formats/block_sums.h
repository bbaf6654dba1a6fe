// Objects, old files and readers for the block map tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "formats/block_map.h"

namespace valmorine::testing_blocks {

// Reads `bytes` front to back, at most `step` bytes a call (to cross the readers' buffers).
inline ReadFunction reader_of(const std::string& bytes, std::size_t step = 1U << 30) {
    auto at = std::make_shared<std::size_t>(0);
    return [&bytes, step, at](char* buffer, std::size_t capacity) {
        const std::size_t n = std::min({capacity, step, bytes.size() - *at});
        std::copy_n(bytes.data() + *at, n, buffer);
        *at += n;
        return n;
    };
}

inline BlockMap map_of(const std::string& object) { return block_map_of(object.size(), reader_of(object)); }

// Bytes that look compressed: no block repeats unless a test makes it.
inline std::string noise(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761U + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// The smallest block size, which small test objects get.
inline constexpr std::size_t B = 16384;

// One block of noise (or `size` bytes of it) for each seed.
inline std::string block(unsigned seed, std::size_t size = B) { return noise(size, seed); }

// Test names from the cases' own words.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& case_info) const {
        std::string name;
        for (const char ch : std::string(case_info.param.name)) {
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    }
};

}  // namespace valmorine::testing_blocks
