// What the fuzz targets share: a broken property stops the run as a crash, with a line that
// says which property and on what.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace valmorine::fuzz {

[[noreturn]] inline void property_broken(const char* property, std::string_view detail) {
    std::fprintf(stderr, "\nproperty broken: %s\n  %.*s\n", property, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void require(bool holds, const char* property, std::string_view detail = {}) {
    if (!holds) property_broken(property, detail);
}

// For a property checked many times an input: the detail is made only when the property breaks.
// Made every time, its strings cost more than the check.
template <std::invocable Detail>
void require(bool holds, const char* property, Detail&& detail) {
    if (!holds) property_broken(property, std::forward<Detail>(detail)());
}

// The message of the Error that `action` throws, or "accepted". Any other exception escapes:
// the rules throw nothing else, so libFuzzer reports it.
template <typename Action>
std::string outcome(Action&& action) {
    try {
        action();
        return "accepted";
    } catch (const Error& failure) {
        return failure.what();
    }
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The stand-in signature check (support/stand_in_signature.cpp) accepts a 64-byte signature
// unless its first byte is zero, so that inputs reach the parsers behind it and still show
// the refusal.
inline bool stand_in_accepts(std::string_view signature, std::string_view public_key) {
    return signature.size() == 64 && public_key.size() == 128 && signature[0] != '\0';
}

}  // namespace valmorine::fuzz
