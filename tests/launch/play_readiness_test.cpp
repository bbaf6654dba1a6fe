// Whether a release can start the game, and the engine build marker of its client.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/handles.h"
#include "launch/game_installation.h"
#include "launch/play_readiness.h"
#include "support/test_support.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

// Gives every entry the same filler digest and size, so the cases differ in their paths alone. The
// order of the paths is kept, which the first-match test below relies on.
Release release_of(std::vector<std::string> paths) {
    Release release;
    release.sequence = 1;
    // Moving is fine here: paths came in by value, so a caller's vector such as full_set stays
    // whole.
    for (std::string& path : paths) release.files.push_back({std::move(path), std::string(64, '0'), 1});
    return release;
}

// A start-up set that passes, in lower case and with mss32.dll at the top. The refused cases below
// take one name out or move one into a folder.
const std::vector<std::string> full_set = {"metin2client.exe", "python22.dll", "granny2.dll", "speedtreert.dll",
                                           "devil.dll",        "pack/index",   "mss32.dll"};

// Compares names exactly, case included. without("devil.dll") leaves six of the seven paths; a
// name that is not in the set would leave all seven.
std::vector<std::string> without(std::string missing) {
    std::vector<std::string> paths;
    for (const std::string& path : full_set) {
        if (path != missing) paths.push_back(path);
    }
    return paths;
}

// A path must match from its first character: "bin/metin2client.exe" ends in the right name and
// still does not count. Letter case is ignored. mss32.dll is accepted in two places, at the top or
// under miles/, but not under lib/.
TEST(ReleaseReadyForPlay, StartUpSetComparedOnWholeFoldedPaths) {
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        bool ready;
    };
    const Case cases[] = {
        {"full set", full_set, true},
        {"mixed case",
         {"Metin2Client.EXE", "PYTHON22.dll", "Granny2.dll", "SpeedTreeRT.dll", "DevIL.dll", "pack/Index",
          "MILES/MSS32.DLL"},
         true},
        {"miles only",
         {"metin2client.exe", "python22.dll", "granny2.dll", "speedtreert.dll", "devil.dll", "pack/index",
          "miles/mss32.dll"},
         true},
        {"no miles", without("mss32.dll"), false},
        {"no devil", without("devil.dll"), false},
        {"no client", without("metin2client.exe"), false},
        {"no pack index", without("pack/index"), false},
        {"client in a subfolder",
         {"bin/metin2client.exe", "python22.dll", "granny2.dll", "speedtreert.dll", "devil.dll", "pack/index",
          "mss32.dll"},
         false},
        {"miles elsewhere",
         {"metin2client.exe", "python22.dll", "granny2.dll", "speedtreert.dll", "devil.dll", "pack/index",
          "lib/mss32.dll"},
         false},
        {"no files", {}, false},
    };
    for (const Case& c : cases) {
        // The case name is printed with a mismatch, since the line number is the same for the
        // whole table.
        EXPECT_EQ(release_ready_for_play(release_of(c.paths)), c.ready) << c.name;
    }
}

// "data/metin2client.exe" is passed over because of its folder, then "METIN2CLIENT.exe" matches
// once folded and wins over the exact spelling that comes after it. The entry found keeps the
// spelling of the release.
TEST(ReleaseReadyForPlay, ClientEntryIsTheFirstFoldedMatchAtTheTop) {
    const Release release = release_of({"data/metin2client.exe", "METIN2CLIENT.exe", "metin2client.exe"});
    // Stops the test on null, because the next line reads through the pointer.
    ASSERT_NE(find_client_entry(release), nullptr);
    EXPECT_EQ(find_client_entry(release)->path, "METIN2CLIENT.exe");
    // The result is only compared with null, so it does not matter that the release is a
    // temporary.
    EXPECT_EQ(find_client_entry(release_of({"data/metin2client.exe"})), nullptr);
}

// The s suffix matters: it keeps the zero bytes, while a plain literal turned into a string would
// end at the first one and leave a single byte.
TEST(EngineMarker, ExactlyFourBytesHoldingOne) {
    using namespace std::string_literals;
    // The value 1 stored low byte first, as a 32-bit integer lies in memory on Windows.
    EXPECT_TRUE(engine_marker_accepted("\x01\x00\x00\x00"s));
    EXPECT_FALSE(engine_marker_accepted("\x02\x00\x00\x00"s));
    EXPECT_FALSE(engine_marker_accepted("\x00\x00\x00\x01"s));  // big-endian 1
    // The first four bytes are right, so it is the length alone that refuses this one and the
    // three-byte one below.
    EXPECT_FALSE(engine_marker_accepted("\x01\x00\x00\x00\x00\x00\x00\x00"s));
    EXPECT_FALSE(engine_marker_accepted("\x01\x00\x00"s));
    EXPECT_FALSE(engine_marker_accepted(""));
}

// Rewrites resource 40003 of an executable (the test client stores it with the neutral
// language, so it is replaced, not joined by a second one).
void set_marker(const fs::path& executable, const std::string* bytes) {
    // FALSE keeps the resources the executable already has; TRUE would drop them all. The function
    // returns void because the ASSERT macros need to leave it with a plain return.
    HANDLE update = BeginUpdateResourceW(executable.c_str(), FALSE);
    ASSERT_NE(update, nullptr);
    // A resource is identified by type, name and language together, so all three must equal those
    // of the stored one. The length is passed apart from the data, which lets the marker hold zero
    // bytes. The cast is there because the parameter is not const.
    ASSERT_TRUE(UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(40003), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                const_cast<char*>(bytes->data()), static_cast<DWORD>(bytes->size())));
    // The changes are only queued until this call; FALSE writes them to the file, TRUE would
    // discard them.
    ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
}

// The baseline of the refusals below: the installation is used just as the fixture builds it, so
// what they report comes from the change each of them makes.
TEST(CheckPlayReadiness, AcceptsTheProtectedTestClient) {
    test::GameInstallation installation;
    EXPECT_EQ(test::error_message(
                  [&] { check_play_readiness(installation.path(), parse_manifest(installation.release_text())); }),
              test::no_error);
}

// Each marker is wrong in one respect: the first holds the value 1 in too many bytes, the second
// has the right length and another value. This repeats two of the engine_marker_accepted cases,
// now with the bytes read out of a real executable.
TEST(CheckPlayReadiness, RefusesAClientWithoutTheRightMarker) {
    using namespace std::string_literals;
    const std::string eight_bytes = "\x01\x00\x00\x00\x00\x00\x00\x00"s;
    const std::string value_two = "\x02\x00\x00\x00"s;
    struct Case {
        const char* name;
        // Points to a string object rather than to characters, so that the size goes along with
        // bytes that contain zeros.
        const std::string* marker;
    };
    // A removal through UpdateResourceW is not tried: Wine leaves the resource in place.
    const Case cases[] = {{"value 1 in 8 bytes", &eight_bytes}, {"value 2 in 4 bytes", &value_two}};
    for (const Case& c : cases) {
        // A new installation for each case, so that no marker is left over from the one before.
        test::GameInstallation installation;
        set_marker(installation / L"metin2client.exe", c.marker);
        EXPECT_EQ(test::error_message(
                      [&] { check_play_readiness(installation.path(), parse_manifest(installation.release_text())); }),
                  "Moteur V1 non protege : compiler ProtectedEngine avant de jouer")
            << c.name;
    }
}

TEST(CheckPlayReadiness, RefusesAnExecutableWithoutTheMarker) {
    test::GameInstallation installation;
    // This test program is a valid image that carries no resource 40003.
    fs::copy_file(test::program_folder() / L"test_launch.exe", installation / L"metin2client.exe",
                  fs::copy_options::overwrite_existing);
    // A missing resource gives the same message as a wrong value; the player is not told which of
    // the two it was.
    EXPECT_EQ(test::error_message(
                  [&] { check_play_readiness(installation.path(), parse_manifest(installation.release_text())); }),
              "Moteur V1 non protege : compiler ProtectedEngine avant de jouer");
}

// The text begins with "MZ", the two letters that open a Windows executable, so a look at those
// alone would let it through. A file that cannot be read as an image ends in the same refusal as a
// missing marker.
TEST(CheckPlayReadiness, RefusesAClientThatIsNoImage) {
    test::GameInstallation installation;
    test::write_bytes(installation / L"metin2client.exe", "MZ but nothing of an executable");
    EXPECT_EQ(test::error_message(
                  [&] { check_play_readiness(installation.path(), parse_manifest(installation.release_text())); }),
              "Moteur V1 non protege : compiler ProtectedEngine avant de jouer");
}

// Two things are wrong at once, the list and the executable, and the message tells which check
// came first. The other order would report the unprotected engine here.
TEST(CheckPlayReadiness, StartUpSetIsCheckedFirst) {
    test::GameInstallation installation;
    Release release = parse_manifest(installation.release_text());
    // Taken out of the parsed release only; the installation's folder is not touched. The start-up
    // set is therefore judged by what the release lists.
    std::erase_if(release.files, [](const FileEntry& entry) { return entry.path == "devil.dll"; });
    test::write_bytes(installation / L"metin2client.exe", "not an image");
    EXPECT_EQ(test::error_message([&] { check_play_readiness(installation.path(), release); }),
              "Publication incomplete : moteur natif, DLL V1 et pack/Index requis");
}

// Every case also breaks the executable, so the settings message can appear only if the settings
// are checked before the marker.
TEST(CheckPlayReadiness, AuthenticationSettingsAreCheckedBeforeTheExecutable) {
    struct Case {
        const char* ini;
        const char* message;
    };
    // The first case is public mode with server authorization off. The second has a host with a
    // space in it. The third has port 65536, one above the highest port 65535, and does not
    // mention development at all.
    const Case cases[] = {
        {"development=0\nserver_authorization=0\n",
         "Validation serveur requise pour jouer en mode public ; configurer le service auth dans le Builder"},
        {"development=1\nserver_authorization=1\nauth_host=bad host\nauth_port=11000\n",
         "Adresse et port du serveur auth invalides"},
        {"server_authorization=1\nauth_host=127.0.0.1\nauth_port=65536\n", "Adresse et port du serveur auth invalides"},
    };
    for (const Case& c : cases) {
        test::GameInstallation installation;
        installation.configure(c.ini);
        test::write_bytes(installation / L"metin2client.exe", "not an image");
        EXPECT_EQ(test::error_message(
                      [&] { check_play_readiness(installation.path(), parse_manifest(installation.release_text())); }),
                  c.message)
            << c.ini;
    }
}

}  // namespace
}  // namespace valmorine
