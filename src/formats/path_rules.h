// The rules every relative path must pass before it is joined under a folder.
#pragma once

#include <string_view>

namespace valmorine {

// Throws Error with the first broken rule's message; touches no file.
void check_manifest_path(std::string_view path);

}  // namespace valmorine
