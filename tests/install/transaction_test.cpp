#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "core/error.h"
#include "core/handles.h"
#include "files/files_test_support.h"
#include "support/lock_holder.h"
#include "transaction_fixture.h"
#include "trust/sha256.h"

namespace valmorine::test {
namespace {
namespace fs = std::filesystem;

using Update = TwoReleases;

// The plain successful update, checked from every side: files, folders, state record, staging
// folder, requests and the exact sequence of progress reports. The other tests lean on
// expect_new_release, which does not look at folders or staging.
TEST_F(Update, ReplacesChangesAddsDeletesAndPrunesEmptiedFolders) {
    FakeTransport transport(new_files);
    std::vector<Progress> reports;
    install_new(transport, never, [&](const Progress& p) { reports.push_back(p); });

    expect_new_release();
    EXPECT_EQ(folders(root()), (std::vector<std::string>{"data", "data/new"}));  // data/old pruned
    EXPECT_EQ(read_bytes(state("installed.rpm")), signed_state_bytes(new_release().release, new_release().signature));
    EXPECT_FALSE(fs::exists(state("installed.next")));
    EXPECT_FALSE(fs::exists(state("stage/" + sha256_hex(new_release().release.text))));
    // Only the files that differ travel; the unchanged one is not even asked for.
    EXPECT_EQ(transport.requested, (std::vector<std::string>{"data/a.txt", "data/new/c.txt", "metin2client.exe"}));

    // These are the byte lengths of "alpha v2", "gamma, new" and "client v2, longer", so total is
    // 35. Changing one of those texts in the fixture means changing the number here.
    const std::uint64_t a = 8, c = 10, exe = 17, total = a + c + exe;
    // Columns are text, done, total and transferred. The counts are cumulative across files: 8 of
    // 35 after the first, 18 after the second, 35 after the third. done and transferred agree
    // because nothing was staged beforehand; a resumed download would make them differ.
    const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t>> expected = {
        {"Telechargement : data/a.txt", a, total, a},
        {"Telechargement verifie", a, total, a},
        {"Telechargement : data/new/c.txt", a + c, total, a + c},
        {"Telechargement verifie", a + c, total, a + c},
        {"Telechargement : metin2client.exe", total, total, total},
        {"Telechargement verifie", total, total, total},
        {"Client verifie", total, total, total},
    };
    // Has to be an ASSERT: the loop indexes reports by the size of expected and would read past
    // the end if fewer reports had arrived.
    ASSERT_EQ(reports.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [text, done, all, transferred] = expected[i];
        EXPECT_EQ(reports[i].text, text) << i;
        EXPECT_EQ(reports[i].done, done) << i;
        EXPECT_EQ(reports[i].total, all) << i;
        EXPECT_EQ(reports[i].transferred, transferred) << i;
    }
}

// Installing the release that is already there acts as a repair. With all files intact the
// transport, which is given no objects, must not be asked for anything, and the single report
// carries a total of 0 because there is nothing to fetch.
TEST_F(Update, InstalledReleaseOverIntactInstallationDownloadsNothing) {
    fs::remove(state("installed.rpm"));  // rewritten by the repair
    FakeTransport transport;
    std::vector<Progress> reports;
    installer.install(old_release().release, old_release().signature, transport, never,
                      [&](const Progress& p) { reports.push_back(p); });
    EXPECT_TRUE(transport.requested.empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Client verifie");
    EXPECT_EQ(reports[0].total, 0u);
    EXPECT_EQ(reports[0].transferred, 0u);
    expect_old_release();
}

// One file is altered and one is missing; both count as differing from the release. The request
// list shows that the three intact files are left out of the repair.
TEST_F(Update, RepairPutsBackWhatTheUserChanged) {
    write_bytes(root() / "data/a.txt", "changed by the user");
    fs::remove(root() / "readme.txt");
    FakeTransport transport(old_files);
    installer.install(old_release().release, old_release().signature, transport, never, ignore);
    EXPECT_EQ(transport.requested, (std::vector<std::string>{"data/a.txt", "readme.txt"}));
    expect_old_release();
}

// The attempts share one transport, so its request list adds up over the whole test. Order
// matters: the first two refusals need release 1 installed, and the last needs release 2 installed
// so that release 1 is the older one.
TEST_F(Update, RefusalsBeforeAnyDownload) {
    FakeTransport transport(new_files);
    EXPECT_EQ(error_message([&] {
                  installer.install(same_sequence().release, same_sequence().signature, transport, never, ignore);
              }),
              "Sequence reutilisee pour une autre publication");
    std::string forged = new_release().signature;
    // Flips a single bit and keeps the length, so the signature can only be refused by verifying
    // it, not by its size.
    forged[5] = static_cast<char>(forged[5] ^ 1);
    EXPECT_EQ(error_message([&] { installer.install(new_release().release, forged, transport, never, ignore); }),
              "Signature du manifeste invalide");
    install_new(transport);
    EXPECT_EQ(error_message(
                  [&] { installer.install(old_release().release, old_release().signature, transport, never, ignore); }),
              "Retour a une ancienne publication refuse");
    EXPECT_EQ(transport.requested.size(), 3u);  // only the successful update downloaded
    expect_new_release();
}

// The new release wants readme.txt deleted, but its content is no longer what release 1 installed.
// The player's text must survive, and with it the whole old release, since an update that skipped
// just this deletion would leave a mixture.
TEST_F(Update, ChangedFileListedForDeletionStopsTheUpdateBeforeAnythingMoves) {
    write_bytes(root() / "readme.txt", "notes of the player");
    FakeTransport transport(new_files);
    EXPECT_EQ(error_message([&] { install_new(transport); }),
              "Suppression refusee : fichier local modifie : readme.txt");
    Files expected = old_files;
    expected["readme.txt"] = "notes of the player";
    EXPECT_EQ(snapshot(root()), expected);
    EXPECT_EQ(installer.load_installed().text, old_release().release.text);
    EXPECT_FALSE(fs::exists(state("transaction")));
}

TEST_F(Update, FolderListedForDeletionIsNeverDeleted) {
    fs::remove(root() / "readme.txt");
    fs::create_directories(root() / "readme.txt");
    FakeTransport transport(new_files);
    EXPECT_EQ(error_message([&] { install_new(transport); }),
              "Suppression refusee : fichier local modifie : readme.txt");
    // Checked directly because the folder is empty and snapshot lists files only; a comparison of
    // snapshots would not notice that it had been removed.
    EXPECT_TRUE(fs::is_directory(root() / "readme.txt"));
}

TEST_F(Update, DeletionFollowsTheInstalledRecordAndSkipsWhatIsGone) {
    // The DELETE digest names other content, but the installed release recorded this one.
    fs::remove(root() / "data/old/gone.txt");
    FakeTransport transport(new_files);
    installer.install(other_delete_digest().release, other_delete_digest().signature, transport, never, ignore);
    // new_files has no readme.txt, so equality also shows that the deletion went ahead despite the
    // differing digest.
    EXPECT_EQ(snapshot(root()), new_files);
}

// A file held by another program: every file already swapped goes back.
class HeldTarget : public TwoReleases, public testing::WithParamInterface<const char*> {};

// The handle denies delete sharing, which Windows requires for renaming or deleting an open file.
// It stays open until the end of the test, so the roll-back also has to work while the file is
// held.
TEST_P(HeldTarget, SwapFailsAndEverySwappedFileIsRestored) {
    const HeldFile held(root() / GetParam(), HeldFile::Sharing::no_delete);
    FakeTransport transport(new_files);
    EXPECT_EQ(error_message([&] { install_new(transport); }), "Remplacement impossible (fichier verrouille ?)");
    expect_old_release();
}

// The three paths are targets 0, 2 and 4: a failure at the very first target, one after two others
// were placed, and one at the last deletion, when everything else has been swapped. Tests are
// named by index because a path contains characters that GoogleTest does not accept in names.
INSTANTIATE_TEST_SUITE_P(Targets, HeldTarget, testing::Values("data/a.txt", "metin2client.exe", "readme.txt"),
                         [](const auto& case_info) { return std::to_string(case_info.index); });

TEST_F(Update, SessionsActiveWhileAGameHoldsTheSessionLock) {
    const LockHolder game(L"shared", root());
    FakeTransport transport(new_files);
    // Takes the text from the exception itself, so the test checks which error is raised without
    // fixing its wording.
    const std::string deferred = SessionsActive().what();
    EXPECT_EQ(error_message([&] { install_new(transport); }), deferred);
    EXPECT_EQ(error_message([&] { installer.recover_locked(); }), deferred);
    EXPECT_TRUE(transport.requested.empty());
    expect_old_release();
}

TEST_F(Update, AnotherOperationHoldingTheInstallationLockIsRefused) {
    const LockHolder other(L"install", root());
    FakeTransport transport(new_files);
    EXPECT_EQ(error_message([&] { install_new(transport); }),
              "Une autre operation du patcher est en cours ; reessayez dans un instant");
    expect_old_release();
}

TEST_F(Update, CorruptDownloadIsRemovedAndTheOthersKept) {
    FakeTransport transport(new_files);
    // Serves other bytes under the digest of "gamma, new". Both texts are 10 bytes long, so a
    // length check would pass and only the digest reveals the change.
    transport.add_object(sha256_hex("gamma, new"), "gamma, NEW");
    EXPECT_EQ(error_message([&] { install_new(transport); }), "Integrite du telechargement invalide");
    // data/a.txt comes before the corrupt file in target order and was already verified, so it
    // stays for the next attempt. The corrupt file must go, or a later install could take it for a
    // finished or partial download.
    const fs::path stage = state("stage/" + sha256_hex(new_release().release.text));
    EXPECT_EQ(read_bytes(stage / "data/a.txt"), "alpha v2");
    EXPECT_FALSE(fs::exists(stage / "data/new/c.txt"));
    expect_old_release();
}

TEST_F(Update, TransportFailureKeepsThePartialFileForResuming) {
    FakeTransport transport(new_files);
    // The connection breaks after 6 of the 17 bytes of the last file, when the two files before it
    // are already complete in staging.
    transport.cut_after("metin2client.exe", 6);
    EXPECT_EQ(error_message([&] { install_new(transport); }), "Erreur HTTPS/TLS: 12030");
    expect_old_release();

    std::vector<Progress> reports;
    install_new(transport, never, [&](const Progress& p) { reports.push_back(p); });
    expect_new_release();
    // Only the rest of the cut file travelled the second time.
    ASSERT_FALSE(reports.empty());
    // 11 bytes: neither the two complete files nor the 6 bytes already on disk are counted as
    // transferred again.
    EXPECT_EQ(reports.back().transferred, 17u - 6u);
}

TEST_F(Update, OtherReleasesStagingFolderIsLeftInPlace) {
    // 64 characters is the length of a SHA-256 in hex, so the folder looks like the staging folder
    // of some other release.
    const fs::path abandoned = state("stage/" + std::string(64, 'a'));
    write_tree(abandoned, {{"data/a.txt", "abandoned"}});
    // And a transaction folder that a crash left before any file moved.
    write_tree(state("transaction"), {{"intent", "data/a.txt\t1\n"}, {"backup/0", "stale"}});
    FakeTransport transport(new_files);
    install_new(transport);
    expect_new_release();
    EXPECT_EQ(read_bytes(abandoned / "data/a.txt"), "abandoned");
}

// Failures inside the swap, provoked at a step of it: the swap is undone before the error
// reaches the caller.
struct SwapFailure {
    const char* name;
    const char* step;
    // Runs synchronously inside install when the step is reached, so its change lands between two
    // targets of a swap in progress.
    std::function<void(TwoReleases&, const fs::path& root, const fs::path& stage)> act;
    const char* message;
};

class FailingSwap : public TwoReleases, public testing::WithParamInterface<SwapFailure> {};

TEST_P(FailingSwap, IsRolledBackBeforeTheErrorTravels) {
    const fs::path stage = state("stage/" + sha256_hex(new_release().release.text));
    InstallerTestPeer::on_step(installer, [&](const std::string& step) {
        if (step == GetParam().step) GetParam().act(*this, root(), stage);
    });
    FakeTransport transport(new_files);
    EXPECT_EQ(error_message([&] { install_new(transport); }), GetParam().message);
    // The file the test itself changed outside the transaction stays changed.
    Files expected = old_files;
    // data/b.txt is the same in both releases and therefore not a target. The swap has no backup
    // of it, and the roll-back cannot bring its old content back.
    if (std::string(GetParam().name) == "final_verification") expected["data/b.txt"] = "tampered";
    EXPECT_EQ(snapshot(root()), expected);
    EXPECT_EQ(installer.load_installed().text, old_release().release.text);
    EXPECT_FALSE(fs::exists(state("transaction")));
}

// In the first case the staged client is altered once target 0 is in place, before its own turn as
// target 2; the replacement has the same 17 bytes of length, so only its digest differs. In the
// second, all new files are placed and the damage is to a file the swap never touches, so only a
// check reaching beyond the targets can find it.
INSTANTIATE_TEST_SUITE_P(Steps, FailingSwap,
                         testing::Values(SwapFailure{"staged_file_changed", "placed-0",
                                                     [](TwoReleases&, const fs::path&, const fs::path& stage) {
                                                         write_bytes(stage / "metin2client.exe", "client v2, LONGER");
                                                     },
                                                     "Fichier temporaire altere"},
                                         SwapFailure{"final_verification", "placed-2",
                                                     [](TwoReleases&, const fs::path& root, const fs::path&) {
                                                         write_bytes(root / "data/b.txt", "tampered");
                                                     },
                                                     "Verification finale incomplete"}),
                         [](const testing::TestParamInfo<SwapFailure>& case_info) {
                             return std::string(case_info.param.name);
                         });

TEST_F(Update, FolderWhereAFileGoesStopsTheSwapAndIsLeftAlone) {
    fs::create_directories(root() / "data/new/c.txt");
    FakeTransport transport(new_files);
    EXPECT_EQ(error_message([&] { install_new(transport); }), "Cible non reguliere : data/new/c.txt");
    EXPECT_EQ(snapshot(root()), old_files);
    EXPECT_EQ(folders(root()), (std::vector<std::string>{"data", "data/new", "data/new/c.txt", "data/old"}));
    EXPECT_EQ(installer.load_installed().text, old_release().release.text);
    EXPECT_FALSE(fs::exists(state("transaction")));
}

}  // namespace
}  // namespace valmorine::test

namespace valmorine::test {
namespace {
namespace fs = std::filesystem;

// Cancellation at each point where the operation looks: the installation stays as it was,
// and the next install downloads only what is not complete in the staging folder.
struct CancelCase {
    const char* name;
    // 0 cancels from the start, because cancel is initialised from this comparison. -1 can never
    // equal the count, which only grows from 0, so those cases depend on step alone.
    int verified_before_cancel;  // cancel once this many downloads are verified, or
    const char* step;            // once this step of the swap is reached
    const char* message;
    // What the second install must request, in target order: the files that are no longer, or not
    // yet, complete in staging.
    std::vector<std::string> downloaded_again;
};

class Cancellation : public TwoReleases, public testing::WithParamInterface<CancelCase> {};

TEST_P(Cancellation, LeavesTheInstallationUnchangedAndTheStagingResumable) {
    const CancelCase& c = GetParam();
    bool cancel = c.verified_before_cancel == 0;
    int verified = 0;
    // Both this hook and the progress callback only ever turn cancel on. Once set it stays set
    // until the install next asks, even if more steps or reports come first.
    InstallerTestPeer::on_step(installer, [&](const std::string& step) { cancel = cancel || step == c.step; });
    FakeTransport transport(new_files);
    EXPECT_EQ(error_message([&] {
                  install_new(
                      transport, [&] { return cancel; },
                      [&](const Progress& p) {
                          if (p.text == "Telechargement verifie") ++verified;
                          cancel = cancel || verified == c.verified_before_cancel;
                      });
              }),
              c.message);
    expect_old_release();

    // The hook must be replaced before the second install, or it would react to the same step
    // again.
    InstallerTestPeer::on_step(installer, [](const std::string&) {});
    cancel = false;
    transport.requested.clear();
    install_new(transport);
    EXPECT_EQ(transport.requested, c.downloaded_again);
    expect_new_release();
}

// Listed in target order, because the test compares it with the order of the requests.
const std::vector<std::string> all_three = {"data/a.txt", "data/new/c.txt", "metin2client.exe"};

// While downloading, cancelling after n verified files leaves those n in staging, so the second
// install asks only for the rest; after three it asks for none. Inside the swap it is the reverse:
// placing a target uses up its staged file and the roll-back does not return it. Stopping at
// "placed-0" therefore costs data/a.txt again, and stopping at "backup-4", after all three
// placements, costs all three.
INSTANTIATE_TEST_SUITE_P(
    Points, Cancellation,
    testing::Values(
        CancelCase{"before_first_download", 0, "", "Annule : telechargements conserves pour reprise", all_three},
        CancelCase{"before_second_download",
                   1,
                   "",
                   "Annule : telechargements conserves pour reprise",
                   {"data/new/c.txt", "metin2client.exe"}},
        CancelCase{
            "before_third_download", 2, "", "Annule : telechargements conserves pour reprise", {"metin2client.exe"}},
        CancelCase{"before_the_swap", 3, "", "Annule avant installation", {}},
        CancelCase{"after_first_target", -1, "placed-0", "Annule pendant installation", {"data/a.txt"}},
        CancelCase{"after_last_target", -1, "backup-4", "Annule pendant installation", all_three}),
    [](const testing::TestParamInfo<CancelCase>& case_info) { return std::string(case_info.param.name); });

// A release that needs a folder where a file of the installed release stands.
TEST_F(SkippedRelease, UnchangedFileInTheWayIsMovedAside) {
    // data/x is a file in release 1 and a folder in release 3. It still has the content release 1
    // recorded, so it may be moved away to make room for data/x/y and data/x/z/w.
    FakeTransport transport(folder_release_files);
    install(folder_release(), transport);
    expect_folder_release();
}

struct InTheWay {
    const char* name;
    std::function<void(const fs::path& root)> act;
    // The path the error must name: the file that blocks a folder, which may lie deeper than the
    // first folder needed.
    const char* path;
};

class FileInTheWay : public SkippedRelease, public testing::WithParamInterface<InTheWay> {};

TEST_P(FileInTheWay, StopsTheUpdateBeforeAnythingMoves) {
    GetParam().act(root());
    const Files before = snapshot(root());
    FakeTransport transport(folder_release_files);
    EXPECT_EQ(error_message([&] { install(folder_release(), transport); }),
              std::string("Dossier requis occupe par un fichier local : ") + GetParam().path);
    // Compared with a snapshot taken after act, since the player's change is part of what must be
    // preserved.
    EXPECT_EQ(snapshot(root()), before);
    EXPECT_EQ(installer.load_installed().text, file_release().release.text);
    EXPECT_FALSE(fs::exists(state("transaction")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileInTheWay,
    testing::Values(InTheWay{"changed_by_the_player",
                             [](const fs::path& root) { write_bytes(root / "data/x", "notes of the player"); },
                             "data/x"},
                    InTheWay{"unknown_to_the_installed_release",
                             [](const fs::path& root) {
                                 // data/x becomes a real folder and no longer blocks anything. The
                                 // obstacle is now the file data/x/z, where release 3 needs a
                                 // folder for data/x/z/w, and release 1 has no record of that
                                 // path.
                                 fs::remove(root / "data/x");
                                 fs::create_directories(root / "data/x");
                                 write_bytes(root / "data/x/z", "a file of the player");
                             },
                             "data/x/z"}),
    [](const testing::TestParamInfo<InTheWay>& case_info) { return std::string(case_info.param.name); });

TEST_F(SkippedRelease, FailedSwapPutsTheFileBackWhereTheFolderWas) {
    // Something else lands in the new folder while the swap runs; it goes with the folder.
    InstallerTestPeer::on_step(installer, [&](const std::string& step) {
        // At this step data/x/y has just been placed, so the folder data/x exists. The stray file
        // belongs to neither release, yet it has to go: the original file data/x cannot return
        // while a folder of that name remains.
        if (step == "placed-1") write_bytes(root() / "data/x/stray.txt", "written meanwhile");
    });
    // The client is target 3, the last one, so the swap fails only after data/x was moved aside
    // and both files below the new folder were placed. The roll-back has to undo all of that.
    const HeldFile held(root() / "metin2client.exe", HeldFile::Sharing::no_delete);
    FakeTransport transport(folder_release_files);
    EXPECT_EQ(error_message([&] { install(folder_release(), transport); }),
              "Remplacement impossible (fichier verrouille ?)");
    expect_file_release();
}

// Release 1 spelt the file "data/X", release 3 needs the folder "data/x": on Windows both
// are one name, so the file stands in the way all the same.
TEST_F(SkippedReleaseInOtherCase, UnchangedFileInTheWayIsMovedAside) {
    FakeTransport transport(folder_release_files);
    install(folder_release(), transport);
    expect_folder_release();
}

TEST_F(SkippedReleaseInOtherCase, FailedSwapPutsTheFileBackUnderItsOwnName) {
    const HeldFile held(root() / "metin2client.exe", HeldFile::Sharing::no_delete);
    FakeTransport transport(folder_release_files);
    EXPECT_EQ(error_message([&] { install(folder_release(), transport); }),
              "Remplacement impossible (fichier verrouille ?)");
    expect_file_release();
}

TEST_F(SkippedReleaseInOtherCase, ChangedFileInTheWayStopsTheUpdate) {
    write_bytes(root() / "data/X", "notes of the player");
    const Files before = snapshot(root());
    FakeTransport transport(folder_release_files);
    EXPECT_EQ(error_message([&] { install(folder_release(), transport); }),
              "Dossier requis occupe par un fichier local : data/x");
    EXPECT_EQ(snapshot(root()), before);
    EXPECT_FALSE(fs::exists(state("transaction")));
}

// A program whose current folder is the new folder holds it (as Windows and Wine do, without
// delete sharing): the roll-back cannot remove it, so the one file moved out of its way cannot
// come back; everything else does, the transaction is settled, and the next update, which
// needs the folder and not the file, goes through once the program has let go.
TEST_F(SkippedRelease, AFolderInUseDoesNotKeepTheRollBackFromSettling) {
    UniqueFile current_folder;
    InstallerTestPeer::on_step(installer, [&](const std::string& step) {
        if (step != "placed-1") return;
        current_folder.reset(CreateFileW((root() / "data/x").c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(current_folder.valid());
    });
    {
        const HeldFile held(root() / "metin2client.exe", HeldFile::Sharing::no_delete);
        FakeTransport transport(folder_release_files);
        EXPECT_EQ(error_message([&] { install(folder_release(), transport); }),
                  "Remplacement impossible (fichier verrouille ?)");
    }
    ASSERT_TRUE(current_folder.valid());
    Files without_the_file = file_release_files;
    without_the_file.erase("data/x");
    EXPECT_EQ(snapshot(root()), without_the_file);
    EXPECT_EQ(fs::status(root() / "data/x").type(), fs::file_type::directory);
    EXPECT_EQ(installer.load_installed().text, file_release().release.text);
    EXPECT_FALSE(fs::exists(state("transaction")));
    EXPECT_NE(read_bytes(state("patcher.log")).find("Fichier ecarte non restaure, dossier occupe : data/x"),
              std::string::npos);

    current_folder.reset();
    InstallerTestPeer::on_step(installer, [](const std::string&) {});
    FakeTransport transport(folder_release_files);
    install(folder_release(), transport);
    expect_folder_release();
}

}  // namespace
}  // namespace valmorine::test
