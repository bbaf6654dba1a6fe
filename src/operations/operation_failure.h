// How the headless modes and the window's threads see a failed operation: a deferral while
// game sessions run, or a failure with its text.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace valmorine {

struct OperationFailure {
    bool deferred = false;  // SessionsActive: the installation's games hold its files
    std::string text;
};

// Runs the operation; nothing when it returned, else what it threw (any std::exception).
std::optional<OperationFailure> run_guarded(const std::function<void()>& operation);

}  // namespace valmorine
