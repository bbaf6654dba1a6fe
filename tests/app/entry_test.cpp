// The real executable under Wine: mode table, helper copy, start-up lock, exit codes and
// the files a headless mode leaves.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/lock_holder.h"
#include "support/patcher_runner.h"
#include "support/test_support.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

// The window mode: the main window shows, and closing it ends the process with 0.
const std::string opens_window = "(the main window)";
// The helper modes refuse to run from anywhere but the helper copy in ".valmorine": that they
// answer so shows the mode was chosen.
const std::string helper_misplaced = "Emplacement auxiliaire invalide";
const std::string recover_misplaced = "La recuperation requiert l'auxiliaire temporaire original";

// `box` has three forms: empty for no box, opens_window as a marker for the main window, and
// otherwise the exact text of the single box expected.
struct EntryCase {
    const wchar_t* arguments;
    std::uint32_t exit_code;
    std::string box;  // "" when no box may appear
    bool writes_operation_error;
};

class EntryModes : public testing::TestWithParam<EntryCase> {};

// Each row runs its own copy of the patcher in a fresh folder, so that no state left by one row
// can change the outcome of another.
TEST_P(EntryModes, RealExecutableFollowsTheModeTable) {
    test::TempDir dir;
    const fs::path patcher = test::install_patcher(dir.path());
    const test::PatcherRun run = test::run_patcher(patcher, GetParam().arguments);

    EXPECT_EQ(run.exit_code, GetParam().exit_code);
    EXPECT_EQ(run.window_shown, GetParam().box == opens_window);
    if (GetParam().box.empty() || GetParam().box == opens_window) {
        // The streamed text is evaluated only when the expectation fails, that is when there is a
        // first box to show; front() is not called on an empty list.
        EXPECT_TRUE(run.box_texts.empty()) << run.box_texts.front();
    } else {
        // Fatal, because the next lines index the first box.
        ASSERT_EQ(run.box_texts.size(), 1u);
        EXPECT_EQ(run.box_texts[0], GetParam().box);
        // The escaped bytes are an em dash in UTF-8, so the expected caption does not depend on
        // the encoding of this source.
        EXPECT_EQ(run.box_captions[0], "Valmorine \xE2\x80\x94 erreur");
    }
    const fs::path operation_error = dir / L".valmorine" / L"operation-error.txt";
    // Checked in both directions: a window or helper mode that leaves this file fails its row too.
    EXPECT_EQ(fs::exists(operation_error), GetParam().writes_operation_error);
    EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"result.json"));
}

// The number is read before the placement is checked: 12abc gives 12 and reaches the placement
// refusal, while abc and 4294967296 stop at the conversion. --self-ready x fails the same way,
// although a valid number there would open the window. The headless rows show no box and leave
// their message in the file.
INSTANTIATE_TEST_SUITE_P(
    Rows, EntryModes,
    testing::Values(EntryCase{L"", 0, opens_window, false}, EntryCase{L"--update-only", 1, "", true},
                    EntryCase{L"--self-update-only", 1, "", true}, EntryCase{L"--validate-game-startup", 1, "", true},
                    EntryCase{L"--self-recover", 1, recover_misplaced, false},
                    EntryCase{L"--self-helper 12abc", 1, helper_misplaced, false},
                    EntryCase{L"--self-helper abc", 1, "invalid stoul argument", false},
                    EntryCase{L"--self-helper 4294967296", 1, "stoul argument out of range", false},
                    EntryCase{L"--self-ready x", 1, "invalid stoul argument", false},
                    EntryCase{L"--self-helper 0", 0, opens_window, false},
                    EntryCase{L"--self-ready 0", 0, opens_window, false},
                    EntryCase{L"--self-helper", 0, opens_window, false},
                    EntryCase{L"--update-only now", 0, opens_window, false},
                    EntryCase{L"--Update-Only", 0, opens_window, false}));

TEST(Entry, HeadlessFailureIsWrittenByteForByteWithoutALineEnd) {
    test::TempDir dir;
    const fs::path patcher = test::install_patcher(dir.path());
    const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
    EXPECT_EQ(run.exit_code, 1u);
    const std::string text = test::read_bytes(dir / L".valmorine" / L"operation-error.txt");
    EXPECT_FALSE(text.empty());
    // Compared as raw bytes, so a Windows line end would show as well, its last byte being '\n'.
    EXPECT_NE(text.back(), '\n');
    // The start-up made the hidden state folder.
    EXPECT_NE(GetFileAttributesW((dir / L".valmorine").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// The helper is recognised by its file name whatever the case, hence the two spellings. Even
// --update-only, which elsewhere reports in a file, is answered here with a box.
TEST(Entry, HelperCopyRefusesEveryOtherModeAndServesItsParentFolder) {
    for (const wchar_t* name : {L"self-helper.exe", L"SELF-Helper.EXE"}) {
        test::TempDir dir;
        const fs::path helper = test::install_patcher(dir / L".valmorine", name);
        for (const wchar_t* arguments : {L"", L"--update-only"}) {
            const test::PatcherRun run = test::run_patcher(helper, arguments);
            EXPECT_EQ(run.exit_code, 1u);
            ASSERT_EQ(run.box_texts.size(), 1u);
            EXPECT_EQ(run.box_texts[0], "Auxiliaire reserve a --self-helper ou --self-recover");
        }
        // It never started up as an installation of its own folder.
        EXPECT_FALSE(fs::exists(dir / L".valmorine" / L".valmorine"));
        // The parent folder's result file stays absent too, since the refusal went to the box.
        EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"operation-error.txt"));
    }
}

// The window says it in a box; a headless mode, which has no one to show a box to, in its
// result file, and an earlier run's result goes.
TEST(Entry, BusyInstallationRefusesASecondPatcherInEveryMode) {
    const std::string busy = "Une autre operation du patcher est en cours ; reessayez dans un instant";
    test::TempDir dir;
    const fs::path patcher = test::install_patcher(dir.path());
    // Stays in scope to the end of the test, so that every run below meets the held lock.
    test::LockHolder operation(L"install", dir.path());

    // The window run comes first: the headless runs below leave an operation-error.txt, after
    // which its absence could no longer be checked.
    const test::PatcherRun window = test::run_patcher(patcher, L"");
    EXPECT_EQ(window.exit_code, 1u);
    ASSERT_EQ(window.box_texts.size(), 1u);
    EXPECT_EQ(window.box_texts[0], busy);
    EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"operation-error.txt"));

    for (const wchar_t* arguments : {L"--update-only", L"--self-update-only", L"--validate-game-startup"}) {
        SCOPED_TRACE(fs::path(arguments).string());
        // Planted again for each mode, because the run before has removed it; without it the check
        // for its absence would prove nothing.
        test::write_bytes(dir / L".valmorine" / L"result.json", "{\"sequence\":1,\"transferred\":0,\"complete\":true}");
        const test::PatcherRun run = test::run_patcher(patcher, arguments);
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_TRUE(run.box_texts.empty());
        EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"operation-error.txt"), busy);
        EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"result.json"));
    }
}

// A configuration that cannot be read stops a headless mode before its start-up, on a fresh
// installation too: the message still reaches the result file.
TEST(Entry, HeadlessModeReportsAnUnreadableConfigurationInItsResultFile) {
    test::TempDir dir;
    const fs::path patcher = test::install_patcher(dir.path());
    fs::create_directories(dir / L"valmorine.ini");  // a folder where the file should be
    const test::PatcherRun window = test::run_patcher(patcher, L"");
    // This box supplies the expected wording for the headless run, so the test needs no copy of
    // the message, only the certainty that there is exactly one.
    ASSERT_EQ(window.box_texts.size(), 1u);
    const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_TRUE(run.box_texts.empty());
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"operation-error.txt"), window.box_texts[0]);
}

// The two runs differ only in the pending marker, so the copy's fate in each is due to that
// marker. The exit codes are not looked at, as only the clean-up matters here.
TEST(Entry, StaleHelperCopyIsRemovedUnlessASwapIsPending) {
    test::TempDir dir;
    const fs::path patcher = test::install_patcher(dir.path());
    const fs::path stale = dir / L".valmorine" / L"self-helper.exe";

    test::write_bytes(stale, "old helper");
    test::write_bytes(dir / L".valmorine" / L"self" / L"pending", "pending");
    test::run_patcher(patcher, L"--update-only");
    EXPECT_TRUE(fs::exists(stale));

    fs::remove(dir / L".valmorine" / L"self" / L"pending");
    test::run_patcher(patcher, L"--update-only");
    EXPECT_FALSE(fs::exists(stale));
}

// There is no pending marker here, so it is the "shared" lock that keeps the copy; in the test
// above a run with neither removes it.
TEST(Entry, StaleHelperCopyIsKeptWhileGameSessionsRun) {
    test::TempDir dir;
    const fs::path patcher = test::install_patcher(dir.path());
    const fs::path stale = dir / L".valmorine" / L"self-helper.exe";
    test::write_bytes(stale, "old helper");
    test::LockHolder game(L"shared", dir.path());
    test::run_patcher(patcher, L"--update-only");
    EXPECT_TRUE(fs::exists(stale));
}

// Replaces an RCDATA resource of an executable in every language it is stored in.
void replace_resource(const fs::path& executable, int id, const std::string& bytes) {
    std::vector<WORD> languages;
    {
        HMODULE image =
            LoadLibraryExW(executable.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        // A fatal assertion leaves only this helper, not the test that called it: the failure is
        // recorded and the caller goes on. It also obliges the function to return void.
        ASSERT_NE(image, nullptr);
        EnumResourceLanguagesW(
            image, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(id),
            [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) -> BOOL {
                // The vector's address travels through the callback's LONG_PTR parameter, and
                // returning TRUE asks for the next language.
                reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&languages));
        // The image must be released before the update, which cannot rewrite a file that is still
        // mapped.
        FreeLibrary(image);
    }
    ASSERT_FALSE(languages.empty());
    // FALSE keeps the executable's other resources; TRUE would drop them all and leave only the
    // new one.
    HANDLE update = BeginUpdateResourceW(executable.c_str(), FALSE);
    ASSERT_NE(update, nullptr);
    // A resource is stored once per language, and a copy left in one of them could still be the
    // one the program loads.
    for (WORD language : languages) {
        ASSERT_TRUE(UpdateResourceW(update, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(id), language,
                                    const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size())));
    }
    // Nothing reaches the file until this call; FALSE writes the queued changes, TRUE would
    // discard them.
    ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
}

TEST(Entry, AWindowThatCannotBeBuiltShowsWhyAndEndsWith1) {
    test::TempDir dir;
    const fs::path patcher = test::install_patcher(dir.path());
    // Only the copy in the temporary folder is altered. The box text checked below ties the
    // failure to the image and not to some other start-up error.
    replace_resource(patcher, 41000, "not a PNG image at all");
    const test::PatcherRun run = test::run_patcher(patcher, L"");

    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_FALSE(run.window_shown);
    ASSERT_EQ(run.box_texts.size(), 1u);
    EXPECT_EQ(run.box_texts[0], "Image Valmorine invalide");
}

TEST(Entry, ExecutableCarriesItsVersionRecords) {
    const fs::path patcher = test::program_folder() / L"ValmorinePatcher.exe";
    // Mapped as data: no code of the executable runs, and its resources can still be looked up.
    HMODULE image = LoadLibraryExW(patcher.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    for (const auto& [id, value] : {std::pair{40001, 6u}, std::pair{40002, 2u}}) {
        HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));
        ASSERT_NE(resource, nullptr) << id;
        // Checked before the four bytes are read, since a shorter record would be read past its
        // end.
        ASSERT_EQ(SizeofResource(image, resource), 4u);
        const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(image, resource)));
        // The record is a little-endian 32-bit number: bytes 06 00 00 00 give 6. The bytes are
        // promoted to int by the shifts, so the expected value is cast to match.
        EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24, static_cast<int>(value));
    }
    // Comes after the loop because the resource pointers lead into the mapped image and end with
    // it.
    FreeLibrary(image);
}

}  // namespace
}  // namespace valmorine
