// The intent of a transaction (".valmorine/transaction/intent"): the paths it will touch, in
// order, and whether something stood at each before. Written before any file moves, read back
// by the recovery after a crash.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/manifest.h"

namespace valmorine {

// One path the transaction touches, and whether something stood there before it.
struct Target {
    std::string path;
    bool existed = false;

    bool operator==(const Target&) const = default;
};

// One "<path>\t<0|1>\n" line per target.
std::string format_intent(const std::vector<Target>& targets);

// The targets of an intent, trusted only for paths the signed release names.
std::vector<Target> parse_intent(std::string_view bytes, const Release& active);

}  // namespace valmorine
