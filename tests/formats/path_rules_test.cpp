/*
 * Checks check_manifest_path in two ways. A table of named paths runs through one parameterised
 * test body, where a null message means the path must be accepted and a non-null one is the exact
 * text the thrown Error must carry. A randomised test then gives generated paths to both
 * check_manifest_path and literal::path_verdict and requires the same verdict, with verdict()
 * first turning the exception into a plain value. The table also fixes which rule wins when a path
 * breaks more than one, so reordering the checks in the implementation can fail cases here.
 */
#include "formats/path_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/error.h"
#include "literal_rules.h"

namespace valmorine {
namespace {

// The path is a std::string rather than a C string because the nul_byte case holds a zero byte and
// the length cases are computed. The name ends up in the test's name through case_name, so it must
// be unique within its instantiation and use only letters, digits and underscores.
struct PathCase {
    const char* name;
    std::string path;
    const char* message;  // nullptr: accepted
};

// GoogleTest finds this operator by argument-dependent lookup and uses it to describe a failing
// case. The path bytes are written unescaped, control characters included.
std::ostream& operator<<(std::ostream& out, const PathCase& item) {
    return out << item.name << " \"" << item.path << '"';
}

// These texts are compared in full with Error::what(), so a change of wording in
// check_manifest_path has to be made here too. A new message also has to join the list that
// verdict() loops over.
const char* const invalid = "Chemin invalide";
const char* const forbidden_char = "Caractere de chemin interdit";
const char* const dangerous = "Composant de chemin dangereux";
const char* const device = "Nom Windows reserve";
const char* const executable = "Executable additionnel interdit dans le manifeste jeu";
const char* const reserved = "Fichier reserve au systeme ou au patcher";

// "dir/" repeated, then a file name, to exactly the requested length.
std::string path_of_length(std::size_t length) {
    // The loop keeps 8 bytes free for "file" and ".bin", so it ends with 8 to 11 bytes left and
    // the run of x fills the last 0 to 3. For 180 it stops at 172 bytes, "file" makes 176 and no x
    // is needed; for 181 it also stops at 172 and one x is added.
    std::string path;
    while (path.size() + 4 + 8 <= length) path += "dir/";
    path += "file";
    // The length must be at least 8: below that this unsigned subtraction wraps round to a huge
    // count.
    path += std::string(length - path.size() - 4, 'x');
    path += ".bin";
    return path;
}

class ManifestPathRules : public testing::TestWithParam<PathCase> {};

TEST_P(ManifestPathRules, GivesTheFirstBrokenRule) {
    const PathCase& item = GetParam();
    if (item.message == nullptr) {
        EXPECT_NO_THROW(check_manifest_path(item.path));
        return;
    }
    try {
        check_manifest_path(item.path);
        // Reached only when the call returned without throwing. An exception of a type other than
        // Error is not caught below; it leaves the test body and GoogleTest reports it as a
        // failure by default.
        ADD_FAILURE() << "accepted";
    } catch (const Error& failure) {
        EXPECT_STREQ(failure.what(), item.message);
    }
}

std::string case_name(const testing::TestParamInfo<PathCase>& info) { return info.param.name; }

// Mostly near misses of the refusal rules. A device name counts only as the whole text before a
// component's first dot, so "data.con" and "com10" pass. The .exe and reserved-file rules look at
// the end of the whole path, so "bin.exe/readme.txt" and "version.dll.bak" pass as well. The
// client executable passes in any letter case, but only at the top level.
INSTANTIATE_TEST_SUITE_P(Accepted, ManifestPathRules,
                         testing::Values(PathCase{"plain_file", "pack/data.eix", nullptr},
                                         PathCase{"every_allowed_byte", "Az09 -_.x/b", nullptr},
                                         PathCase{"length_180", path_of_length(180), nullptr},
                                         PathCase{"space_inside_name", "my data/big file.txt", nullptr},
                                         PathCase{"dot_inside_name", "a.b.c/d..e", nullptr},
                                         PathCase{"com_two_digits", "com10/com10.txt", nullptr},
                                         PathCase{"console", "console/CONSOLE", nullptr},
                                         PathCase{"device_as_extension", "data.con", nullptr},
                                         PathCase{"device_prefix_longer", "nul_/auxiliary/lpt", nullptr},
                                         PathCase{"client_at_top", "metin2client.exe", nullptr},
                                         PathCase{"client_at_top_upper", "METIN2CLIENT.EXE", nullptr},
                                         PathCase{"client_at_top_mixed", "Metin2Client.Exe", nullptr},
                                         PathCase{"exe_not_last_extension", "tools/setup.exe.txt", nullptr},
                                         PathCase{"exe_as_folder", "bin.exe/readme.txt", nullptr},
                                         PathCase{"reserved_with_extension", "version.dll.bak", nullptr},
                                         PathCase{"reserved_as_folder", "version.dll/readme.txt", nullptr},
                                         PathCase{"reserved_longer", "myversion.dll", nullptr},
                                         PathCase{"config_name", "valmorine.ini", nullptr}),
                         case_name);

// Several cases break two rules to pin which one is reported. path_of_length(180) plus a backslash
// is 181 bytes, and the length wins over the bad byte. "../a:b" reports the colon, so forbidden
// bytes outrank bad components. Components are judged left to right: "aux/../a" reports the
// device, "../aux" the dangerous part. The nul_byte case passes a length of 3 because a plain
// literal would end at the zero byte, and the control case splits its literal because "\x01b"
// would be read as a single hex escape.
INSTANTIATE_TEST_SUITE_P(
    Refused, ManifestPathRules,
    testing::Values(
        PathCase{"empty", "", invalid}, PathCase{"length_181", path_of_length(181), invalid},
        PathCase{"length_181_before_bad_byte", path_of_length(180) + "\\", invalid},
        PathCase{"absolute", "/data/a.txt", invalid}, PathCase{"folder", "data/", invalid},
        PathCase{"single_slash", "/", invalid}, PathCase{"absolute_before_bad_byte", "/c:", invalid},
        PathCase{"backslash", "data\\a.txt", forbidden_char},
        PathCase{"backslash_dot_dot", "..\\a.txt", forbidden_char}, PathCase{"colon_drive", "c:/a.txt", forbidden_char},
        PathCase{"colon_stream", "a.txt:stream", forbidden_char}, PathCase{"tab", "a\tb", forbidden_char},
        PathCase{"control",
                 std::string("a\x01"
                             "b"),
                 forbidden_char},
        PathCase{"nul_byte", std::string("a\0b", 3), forbidden_char},
        PathCase{"high_byte", "caf\xC3\xA9.txt", forbidden_char}, PathCase{"star", "a*.txt", forbidden_char},
        PathCase{"question", "a?.txt", forbidden_char}, PathCase{"quote", "a\".txt", forbidden_char},
        PathCase{"plus", "a+b.txt", forbidden_char},
        PathCase{"bad_byte_before_bad_component", "../a:b", forbidden_char},
        PathCase{"double_slash", "a//b", dangerous}, PathCase{"dot_dot", "../a.txt", dangerous},
        PathCase{"dot_dot_inside", "a/../b", dangerous}, PathCase{"dot_dot_last", "a/..", dangerous},
        PathCase{"dot", "./a.txt", dangerous}, PathCase{"dot_inside", "a/./b", dangerous},
        PathCase{"hidden", ".hidden", dangerous}, PathCase{"hidden_folder", "a/.git/config", dangerous},
        PathCase{"leading_space", " a.txt", dangerous}, PathCase{"trailing_space_folder", "a /b", dangerous},
        PathCase{"trailing_space", "a.txt ", dangerous}, PathCase{"trailing_dot", "a.", dangerous},
        PathCase{"trailing_dot_folder", "a./b", dangerous}, PathCase{"space_before_extension", "name .txt", dangerous},
        PathCase{"space_before_dot_in_folder", "my .folder/a.txt", dangerous}, PathCase{"con_upper", "CON", device},
        PathCase{"con_mixed", "cOn", device}, PathCase{"prn", "prn", device},
        PathCase{"aux_extension", "aux.txt", device}, PathCase{"nul_two_extensions", "NUL.tar.gz", device},
        PathCase{"com1_extension", "COM1.txt", device}, PathCase{"com0", "com0", device},
        PathCase{"com9_folder", "data/Com9/a.txt", device}, PathCase{"lpt1", "lpt1", device},
        PathCase{"lpt0_extension", "LPT0.log", device}, PathCase{"device_folder", "con/readme.txt", device},
        PathCase{"device_before_later_dangerous", "aux/../a", device},
        PathCase{"dangerous_before_later_device", "../aux", dangerous},
        PathCase{"client_in_folder", "bin/metin2client.exe", executable},
        PathCase{"client_in_folder_upper", "BIN/METIN2CLIENT.EXE", executable},
        PathCase{"other_exe", "setup.exe", executable}, PathCase{"other_exe_upper", "Tools/Patch.EXE", executable},
        PathCase{"exe_reserved_device_first", "con.exe", device}, PathCase{"version_dll", "version.dll", reserved},
        PathCase{"version_dll_upper", "VERSION.DLL", reserved},
        PathCase{"version_dll_deep", "a/b/Version.Dll", reserved}, PathCase{"kernel32", "kernel32.dll", reserved},
        PathCase{"user32", "user32.dll", reserved}, PathCase{"gdi32", "gdi32.dll", reserved},
        PathCase{"ole32", "ole32.dll", reserved}, PathCase{"oleaut32", "oleaut32.dll", reserved},
        PathCase{"advapi32", "advapi32.dll", reserved}, PathCase{"shell32", "shell32.dll", reserved},
        PathCase{"winhttp", "winhttp.dll", reserved}, PathCase{"bcrypt", "bcrypt.dll", reserved},
        PathCase{"crypt32", "crypt32.dll", reserved}, PathCase{"comctl32", "comctl32.dll", reserved},
        PathCase{"imagehlp", "imagehlp.dll", reserved}, PathCase{"ws2_32", "ws2_32.dll", reserved},
        PathCase{"winmm", "winmm.dll", reserved}, PathCase{"imm32", "imm32.dll", reserved},
        PathCase{"ntdll", "ntdll.dll", reserved}, PathCase{"msvcrt", "msvcrt.dll", reserved},
        PathCase{"manifest_rpm", "manifest.rpm", reserved}, PathCase{"manifest_rpm_deep", "x/y/Manifest.RPM", reserved},
        PathCase{"manifest_sig", "manifest.sig", reserved}, PathCase{"self_rpm", "self.rpm", reserved},
        PathCase{"self_sig", "sub/self.sig", reserved}, PathCase{"engine_library", "ValmorineGame.dll", reserved}),
    case_name);

// Returns nullptr for an accepted path. For a refusal it returns one of the constants rather than
// failure.what(), whose text may not outlive the exception once the handler ends.
const char* verdict(const std::string& path) {
    try {
        check_manifest_path(path);
        return nullptr;
    } catch (const Error& failure) {
        // Map back to the constants so that the two verdicts compare as pointers or texts.
        for (const char* message : {invalid, forbidden_char, dangerous, device, executable, reserved}) {
            if (std::string_view(failure.what()) == message) return message;
        }
        // Differs from nullptr and from the constants above, so an unknown text is not mistaken
        // for acceptance or for a known rule.
        return "unexpected message";
    }
}

TEST(ManifestPathRules, AgreesWithTheRulesAsDefinedOnRandomPaths) {
    const std::vector<std::string> pieces = {
        "a",   "B",   "x", "/",   "/",    ".",    " ",   "..",          " .",       "con",
        "Com", "lpt", "7", "nul", ".exe", ".EXE", "exe", "Version.dll", "self.sig", "metin2client",
        "_",   "-",   ":", "\\",  "\xC3", "\t",   "aux", "prn"};
    // The fixed seed and the plain modulo make every run build the same paths: the standard
    // defines the output of mt19937, but not that of its distributions.
    std::mt19937 random(180);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string path;
        // Gives 0 to 8 pieces, so the empty path is covered too.
        const std::size_t count = random() % 9;
        for (std::size_t i = 0; i < count; ++i) path += pieces[random() % pieces.size()];
        // Eight pieces of at most 12 bytes make 96, so only this suffix takes a path over the
        // 180-byte limit. It does so when the pieces exceed 10 bytes: "Version.dll" alone gives 11
        // + 170 = 181.
        if (random() % 50 == 0) path += std::string(170, 'q');
        const char* expected = literal::path_verdict(path);
        const char* actual = verdict(path);
        accepted += expected == nullptr;
        // Stops at the first disagreement instead of reporting up to 20000 of them, and prints a
        // word rather than a null pointer for acceptance.
        ASSERT_STREQ(actual == nullptr ? "accepted" : actual, expected == nullptr ? "accepted" : expected)
            << '"' << path << '"';
    }
    EXPECT_GT(accepted, 1000);  // the comparison covered accepted paths too
}

}  // namespace
}  // namespace valmorine
