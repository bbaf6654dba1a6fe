/*
 * Checks which files needed at start-up are reported missing from a release, given nothing but its
 * paths. Each case turns a list of paths into a release and compares the whole result, order
 * included. Letter case is ignored, but the folder counts.
 */
#include "formats/startup_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace valmorine {
namespace {

// Every file gets the same digest and size, since the cases differ by path alone.
Release with_paths(const std::vector<std::string>& paths) {
    Release release;
    for (const std::string& path : paths) release.files.push_back({path, std::string(64, 'a'), 1});
    return release;
}

const std::vector<std::string> full = {"metin2client.exe", "python22.dll", "granny2.dll", "speedtreert.dll",
                                       "devil.dll",        "pack/index",   "mss32.dll"};

TEST(StartupSet, NamesEveryMissingFileInTheOrderOfTheRule) {
    struct Case {
        std::vector<std::string> paths;
        // Expected in the rule's order, whatever the order of the paths.
        std::vector<std::string> missing;
    };
    // The sound library is accepted at the root or in miles/, and its absence gives one entry
    // naming both places. A copy in sound/ does not count, nor does bin/metin2client.exe for the
    // root file, and pack/index/x does not stand for pack/index.
    const std::vector<Case> cases = {
        {full, {}},
        {{"METIN2CLIENT.EXE", "Python22.dll", "granny2.DLL", "SpeedTreeRT.dll", "DevIL.dll", "pack/Index",
          "MILES/MSS32.DLL"},
         {}},
        {{"metin2client.exe", "python22.dll", "granny2.dll", "speedtreert.dll", "pack/index", "miles/mss32.dll"},
         {"devil.dll"}},
        {{"bin/metin2client.exe", "python22.dll", "granny2.dll", "speedtreert.dll", "devil.dll", "pack/index"},
         {"metin2client.exe", "mss32.dll ou miles/mss32.dll"}},
        {{"sound/mss32.dll", "pack/index/x"},
         {"metin2client.exe", "python22.dll", "granny2.dll", "speedtreert.dll", "devil.dll", "pack/index",
          "mss32.dll ou miles/mss32.dll"}},
        {{},
         {"metin2client.exe", "python22.dll", "granny2.dll", "speedtreert.dll", "devil.dll", "pack/index",
          "mss32.dll ou miles/mss32.dll"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(missing_startup_files(with_paths(c.paths)), c.missing) << testing::PrintToString(c.paths);
    }
}

}  // namespace
}  // namespace valmorine
