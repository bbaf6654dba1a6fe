// Named points of a run that writes a publication folder. A test stops the process at one of
// them, as a crash or a kill would, or changes the client folder there, as a racing
// program would. Nothing is hooked outside tests.
#pragma once

#include <functional>
#include <string_view>

namespace valmorine::builder {

// "walked": the client folder is walked, no file opened yet.
// "objects-stored": every object is in place, nothing signed yet.
// "signature-switched": the new signature is live, the new document not yet.
void reach_step(std::string_view step);

void set_step_hook(std::function<void(std::string_view)> hook);

}  // namespace valmorine::builder
