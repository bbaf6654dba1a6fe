/*
 * Lowers every path of the release into a set, then looks up a fixed list of names in it and
 * returns those absent, so the manifest's letter case does not matter.
 */
#include "formats/startup_set.h"

#include <array>
#include <set>
#include <string_view>

#include "core/ascii.h"

namespace valmorine {
namespace {

// These must stay in lower case: they are looked up among lowered paths, so a capital here would
// report the file missing from every release.
constexpr std::array<std::string_view, 6> required_paths = {"metin2client.exe", "python22.dll", "granny2.dll",
                                                            "speedtreert.dll",  "devil.dll",    "pack/index"};
// Either of the two places of the Miles sound library will do.
constexpr std::array<std::string_view, 2> miles_paths = {"mss32.dll", "miles/mss32.dll"};

}  // namespace

std::vector<std::string> missing_startup_files(const Release& release) {
    std::set<std::string, std::less<>> folded;
    for (const FileEntry& entry : release.files) folded.insert(ascii_lower(entry.path));
    std::vector<std::string> missing;
    for (const std::string_view path : required_paths) {
        if (folded.count(path) == 0) missing.emplace_back(path);
    }
    if (folded.count(miles_paths[0]) == 0 && folded.count(miles_paths[1]) == 0) {
        missing.push_back(std::string(miles_paths[0]) + " ou " + std::string(miles_paths[1]));
    }
    return missing;
}

}  // namespace valmorine
