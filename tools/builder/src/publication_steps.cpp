/*
 * Keeps one callback for the whole process and calls it with the name of the step reached; without
 * a callback, a step does nothing.
 */
#include "publication_steps.h"

#include <utility>

namespace valmorine::builder {
namespace {

std::function<void(std::string_view)>& hook() {
    static std::function<void(std::string_view)> installed;
    return installed;
}

}  // namespace

void reach_step(std::string_view step) {
    if (hook()) hook()(step);
}

void set_step_hook(std::function<void(std::string_view)> installed) { hook() = std::move(installed); }

}  // namespace valmorine::builder
