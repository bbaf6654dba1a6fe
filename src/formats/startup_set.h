// The files a release must hold for the game client to start: the patcher offers play only
// when none is missing, and the publishing tool names the missing ones to the operator.
#pragma once

#include <string>
#include <vector>

#include "formats/manifest.h"

namespace valmorine {

// The start-up files that `release` lacks, in the order of the rule; paths are compared whole,
// folded to lower case (a client executable in a subfolder does not count). The Miles library
// is one entry, "mss32.dll ou miles/mss32.dll", when neither is present. Empty: ready for play.
std::vector<std::string> missing_startup_files(const Release& release);

}  // namespace valmorine
