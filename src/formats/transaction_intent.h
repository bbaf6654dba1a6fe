// The intent of a transaction (".valmorine/transaction/intent"): the paths it will touch, in
// order, and whether something stood at each before. Written before any file moves, read back
// by the recovery after a crash.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "formats/manifest.h"

namespace valmorine {

// One path the transaction touches, and whether something stood there before it.
struct Target {
    std::string path;
    bool existed = false;

    bool operator==(const Target&) const = default;
};

// The folders above a relative path, outermost first ("a" and "a/b" for "a/b/c.txt").
std::vector<std::string_view> parent_folders(std::string_view path);

// Every folder above the release's files, its letters lowered: Windows names compare without
// case. A file the transaction moved out of the way of one stood there, so the intent may
// name it too (as something that existed), spelt as the installed release spelt it.
std::unordered_set<std::string> folded_release_folders(const Release& release);

// One "<path>\t<0|1>\n" line per target.
std::string format_intent(const std::vector<Target>& targets);

// The targets of an intent, trusted only for paths the signed release names or needs as a
// folder.
std::vector<Target> parse_intent(std::string_view bytes, const Release& active);

}  // namespace valmorine
