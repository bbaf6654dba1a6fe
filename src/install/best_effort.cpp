#include "install/best_effort.h"

#include <exception>

#include "core/error.h"
#include "state/patcher_log.h"

namespace valmorine {

void best_effort(const std::filesystem::path& installation, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& failure) {
        log_quietly(installation, exception_text(failure));
    }
}

void log_quietly(const std::filesystem::path& installation, std::string_view message) {
    try {
        append_log(installation, message);
    } catch (const std::exception&) {
        // A log that cannot be written changes nothing about the outcome.
    }
}

}  // namespace valmorine
