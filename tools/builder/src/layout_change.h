// A path that changes between a file and a folder from one release to the next: the file is
// in the way of the new folder (or the folder of the new file), and the release cannot delete
// it, since a manifest may not hold a path and a path inside it at once. The change takes two
// releases: the deletion first, then the new layout. (An installation that skipped the
// deletion moves an unchanged file out of the new folder's way; a folder in the way of a new
// file it cannot clear.)
#pragma once

#include <string>
#include <vector>

#include "formats/manifest.h"

namespace valmorine::builder {

// Refuses, naming both paths and what to publish first, when a file of `live` is a folder of
// one of `paths` (the files of the new release) or the reverse.
void refuse_layout_change(const Release& live, const std::vector<std::string>& paths);

// True when one of the two folded paths is a folder of the other.
bool folder_of_other(const std::string& a, const std::string& b);

}  // namespace valmorine::builder
