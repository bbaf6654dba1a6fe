#include <gtest/gtest.h>

#include "app/error_box.h"
#include "app/install_location.h"
#include "app/result_files.h"
#include "support/test_support.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

TEST(InstallLocation, HelperCopyInAnyCaseServesTheParentFolder) {
    struct Case {
        const wchar_t* executable;
        const wchar_t* installation;
        bool helper;
    };
    // Only the whole file name counts, compared without regard to case. An added ".old" or "my-"
    // makes it an ordinary executable, whose own folder is the installation. A real helper copy
    // sits in .valmorine, so its installation is one folder higher.
    for (const Case& c : {Case{L"C:\\Jeux\\ValmorinePatcher.exe", L"C:\\Jeux", false},
                          Case{L"C:\\Jeux\\.valmorine\\self-helper.exe", L"C:\\Jeux", true},
                          Case{L"C:\\Jeux\\.valmorine\\SELF-Helper.EXE", L"C:\\Jeux", true},
                          Case{L"C:\\Jeux\\self-helper.exe.old", L"C:\\Jeux", false},
                          Case{L"C:\\Jeux\\my-self-helper.exe", L"C:\\Jeux", false}}) {
        const InstallLocation location = locate_installation(c.executable);
        EXPECT_EQ(location.helper_copy, c.helper) << fs::path(c.executable).string();
        EXPECT_EQ(location.installation_folder, fs::path(c.installation));
    }
}

TEST(ResultFiles, ResultJsonIsExactAndWrittenWhole) {
    EXPECT_EQ(result_json(42, 0), "{\"sequence\":42,\"transferred\":0,\"complete\":true}");
    EXPECT_EQ(result_json(42, 0).size(), 47u);
    // This sequence is 2^64 - 1, the largest unsigned 64-bit value. It must be printed in full,
    // neither negative nor rounded.
    EXPECT_EQ(result_json(18446744073709551615ull, 1048576),
              "{\"sequence\":18446744073709551615,\"transferred\":1048576,\"complete\":true}");

    test::TempDir dir;
    // The old content is far longer than the 47 bytes that replace it, so writing over it without
    // cutting the rest would leave x's at the end.
    test::write_bytes(dir / L".valmorine" / L"result.json", std::string(500, 'x'));
    write_result(dir.path(), 42, 0);
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"result.json"), result_json(42, 0));
    write_operation_error(dir.path(), "Chemin invalide");
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"operation-error.txt"), "Chemin invalide");
}

// Each run's outcome replaces what an earlier run left in the other file; a file written while
// the run went on (this run's own result before its launch failed, or another run's) stays.
TEST(ResultFiles, AnOutcomeRemovesOnlyWhatAnEarlierRunLeft) {
    test::TempDir dir;
    const fs::path state = dir / L".valmorine";
    write_result(dir.path(), 42, 0);
    EXPECT_TRUE(HeadlessOutcome(dir.path()).failed("Chemin invalide"));
    EXPECT_FALSE(fs::exists(state / L"result.json"));
    HeadlessOutcome(dir.path()).succeeded(43, 5);
    EXPECT_FALSE(fs::exists(state / L"operation-error.txt"));

    HeadlessOutcome validation(dir.path());
    validation.succeeded(44, 0);
    EXPECT_TRUE(validation.failed("Publication incomplete"));
    EXPECT_EQ(test::read_bytes(state / L"result.json"), result_json(44, 0));
    EXPECT_EQ(test::read_bytes(state / L"operation-error.txt"), "Publication incomplete");

    HeadlessOutcome interrupted(dir.path());
    HeadlessOutcome(dir.path()).succeeded(45, 0);  // another run, meanwhile
    EXPECT_TRUE(interrupted.failed("Prechargement interrompu"));
    EXPECT_EQ(test::read_bytes(state / L"result.json"), result_json(45, 0));

    HeadlessOutcome(dir.path()).succeeded_without_result();
    EXPECT_FALSE(fs::exists(state / L"result.json"));
    EXPECT_FALSE(fs::exists(state / L"operation-error.txt"));
}

// A result file is replaced whole: when the new one cannot be written, the old one stays as
// it was, never emptied, and the failure does not travel.
TEST(ResultFiles, FailedWriteLeavesTheEarlierFileWhole) {
    test::TempDir dir;
    const fs::path state = dir / L".valmorine";
    test::write_bytes(state / L"operation-error.txt", "Telechargement partiel");
    // A directory that holds the temporary name prevents the new text from being written there, so
    // the step that replaces the old file is not reached.
    fs::create_directories(state / L"operation-error.next");  // stands in for a full disk
    EXPECT_FALSE(write_operation_error(dir.path(), "Erreur HTTPS/TLS: 12002"));
    EXPECT_EQ(test::read_bytes(state / L"operation-error.txt"), "Telechargement partiel");

    fs::remove(state / L"operation-error.next");
    EXPECT_TRUE(write_operation_error(dir.path(), "Erreur HTTPS/TLS: 12002"));
    EXPECT_EQ(test::read_bytes(state / L"operation-error.txt"), "Erreur HTTPS/TLS: 12002");
    EXPECT_FALSE(fs::exists(state / L"operation-error.next"));

    // Here the obstacle is the target itself: a directory named result.json cannot be replaced by
    // a file, and write_result reports that by throwing.
    fs::create_directories(state / L"result.json");
    EXPECT_EQ(test::error_message([&] { write_result(dir.path(), 42, 0); }),
              "Remplacement impossible (fichier verrouille ?)");
}

TEST(ErrorBox, ShowsInvalidUtf8AsTheAnsiCodePageReadsIt) {
    EXPECT_EQ(error_box_text("R\xC3\xA9seau"), L"R\u00E9seau");
    // A system message in the ANSI code page: shown, not refused a second time.
    const std::wstring shown = error_box_text("Acc\xE8s refus\xE9");
    EXPECT_EQ(shown.substr(0, 3), L"Acc");
    // Twelve bytes give twelve characters, one for each. The accented letters themselves are not
    // compared, since they depend on the machine's code page.
    EXPECT_EQ(shown.size(), 12u);
}

}  // namespace
}  // namespace valmorine
