/*
 * Turns a question that may throw into a tick result, and stays quiet while the same failure text
 * repeats.
 */
#include "operations/deferral_retry.h"

#include <exception>

#include "core/error.h"

namespace valmorine {

DeferralTick DeferralRetry::tick(const std::function<bool()>& sessions_active) {
    bool active = true;
    try {
        active = sessions_active();
    } catch (const std::exception& failure) {
        std::string text = exception_text(failure);
        // The default result neither starts the verification nor carries a failure.
        if (text == last_failure_) return {};
        last_failure_ = text;
        return {false, std::move(text)};
    }
    last_failure_.clear();
    return {!active, std::nullopt};
}

}  // namespace valmorine
