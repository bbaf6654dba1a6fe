/*
 * Turns what an operation throws into a value the caller can test.
 */
#include "operations/operation_failure.h"

#include <exception>

#include "core/error.h"

namespace valmorine {

std::optional<OperationFailure> run_guarded(const std::function<void()>& operation) {
    try {
        operation();
        return std::nullopt;
    } catch (const SessionsActive& deferral) {
        // Caught ahead of std::exception, which would report the deferral as an ordinary failure.
        return OperationFailure{true, exception_text(deferral)};
    } catch (const std::exception& failure) {
        return OperationFailure{false, exception_text(failure)};
    }
}

}  // namespace valmorine
