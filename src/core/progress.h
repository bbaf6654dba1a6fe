// What long operations report to their callers, and how callers stop them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace valmorine {

struct Progress {
    std::string text;               // label of the current step (UTF-8)
    std::uint64_t done = 0;         // bytes of the current work already done
    std::uint64_t total = 0;        // bytes of the current work in all; 0 when unknown
    std::uint64_t transferred = 0;  // bytes received over the network in this operation
};

using ProgressCallback = std::function<void(const Progress&)>;

// True means: stop the current operation as soon as possible.
using CancelPredicate = std::function<bool()>;

}  // namespace valmorine
