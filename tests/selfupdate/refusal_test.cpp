// The refusals of the self-update through the real processes: the helper and the recovery run
// by hand, and the old patcher in its headless mode against what nginx publishes. Nothing here
// opens a main window; the error boxes are read and dismissed.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "core/handles.h"
#include "core/version.h"
#include "doubles/mini_json.h"
#include "formats/signed_text.h"
#include "self_update_support.h"
#include "selfupdate/self_helper.h"
#include "state/state_folder.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;
using test::ended;
using test::exit_code;
using test::read_bytes;
using test::SelfInstallation;
using test::stub_bytes;

// A helper run by hand, with a staged newer executable; nothing may move when it refuses.
struct HelperCase {
    // Ends up as the suffix of the test's name through the generator passed to
    // INSTANTIATE_TEST_SUITE_P, so it must be unique in the list and hold only characters
    // GoogleTest accepts in a name.
    const char* name;
    std::function<std::wstring(SelfInstallation&)> prepare;  // returns the helper's arguments
    const wchar_t* helper_name;                              // under .valmorine, or at the top
    // True puts the copy under the state folder through copy_helper; false puts it beside the
    // installed executable, where the helper must refuse to work.
    bool in_state_folder;
    // Compared for equality with the text of the one box the helper shows, so a refusal for
    // another reason fails the case.
    const char* message;
};

class HelperRefusal : public testing::TestWithParam<HelperCase> {};

// Each case starts from a complete staged update, spoils one thing, and runs the helper to its
// end. The expected message tells which check stopped it, and the file checks afterwards show that
// it stopped before the swap.
TEST_P(HelperRefusal, LeavesEveryFileWhereItWas) {
    SelfInstallation installation;
    const std::string old_bytes = read_bytes(installation.target());
    // Staged before prepare runs, because some cases damage the staged files and need them to be
    // there already.
    installation.stage(read_bytes(test::newer_patcher()), patcher_version + 1, patcher_version);
    const std::wstring arguments = GetParam().prepare(installation);
    // Read after prepare, so a case that shortened the candidate is compared with its shortened
    // form: the helper must not repair or delete it either.
    const std::string candidate = read_bytes(installation.self(L"candidate.bin"));
    const fs::path helper = GetParam().in_state_folder ? installation.copy_helper(GetParam().helper_name)
                                                       : installation.folder() / GetParam().helper_name;
    // The helper is the patcher's own executable started with other arguments, so a plain copy of
    // the installed file serves for the wrong location.
    if (!GetParam().in_state_folder) fs::copy_file(installation.target(), helper);

    test::ChildProcess run(helper, arguments, installation.folder());
    ASSERT_TRUE(installation.watch_until([&] { return ended(run); })) << installation.seen();
    EXPECT_EQ(exit_code(run), 1u);
    // An assertion that stops the test, since the next line indexes the first box. The count also
    // shows that one refusal gives one message and not a series.
    ASSERT_EQ(installation.boxes().size(), 1u);
    EXPECT_EQ(installation.boxes()[0].text, GetParam().message);
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
    EXPECT_EQ(read_bytes(installation.self(L"candidate.bin")), candidate);
    EXPECT_TRUE(fs::exists(installation.self(L"pending")));
    // previous.bin is where a swap saves the old executable, so its absence shows that the swap
    // had not begun.
    EXPECT_FALSE(fs::exists(installation.self(L"previous.bin")));
}

// The test process is a parent that exists but is not the installed patcher. That makes it the
// subject of the identity cases and a filler in the others: with this same parent, a bad location,
// candidate or descriptor must be reported instead of the identity, which fixes that those checks
// come before the identity check.
std::wstring this_process() { return L"--self-helper " + std::to_wstring(GetCurrentProcessId()); }

INSTANTIATE_TEST_SUITE_P(
    Refusals, HelperRefusal,
    testing::Values(HelperCase{"UnrelatedParent", [](SelfInstallation&) { return this_process(); }, L"self-helper.exe",
                               true, "Identite du parent invalide"},
                    HelperCase{"UpperCaseCopyIsStillTheHelper", [](SelfInstallation&) { return this_process(); },
                               L"SELF-HELPER.EXE", true, "Identite du parent invalide"},
                    HelperCase{"ParentGone",
                               [](SelfInstallation&) { return std::wstring(L"--self-helper 4294967280"); },
                               L"self-helper.exe", true, "Processus parent inaccessible"},
                    HelperCase{"CopyOutsideTheStateFolder", [](SelfInstallation&) { return this_process(); },
                               L"self-helper.exe", false, "Emplacement auxiliaire invalide"},
                    HelperCase{"CandidateOneByteShort",
                               [](SelfInstallation& installation) {
                                   // The descriptor in pending is left as staged, so the candidate
                                   // no longer agrees with it by a single missing byte.
                                   const fs::path candidate = installation.self(L"candidate.bin");
                                   const std::string bytes = test::read_bytes(candidate);
                                   // The file must not be empty here: a size of 0 minus 1 wraps
                                   // round to the largest size_t and substr would then keep
                                   // everything.
                                   test::write_bytes(candidate, bytes.substr(0, bytes.size() - 1));
                                   return this_process();
                               },
                               L"self-helper.exe", true, "Candidat executable invalide"},
                    HelperCase{"PendingCutShort",
                               [](SelfInstallation& installation) {
                                   // The candidate stays whole and only the descriptor is
                                   // replaced, by 128 letters and a line feed, 129 bytes in all.
                                   test::write_bytes(installation.self(L"pending"), std::string(128, 'a') + "\n");
                                   return this_process();
                               },
                               L"self-helper.exe", true, "Etat executable invalide"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The installed executable under another name: the helper does not recognise its parent, the
// old patcher stays open and says so, and nothing is replaced.
class RenamedInstallation : public testing::TestWithParam<const wchar_t*> {};

// Two processes report here: the helper shows its refusal in a box, while the old patcher, which
// never gets the helper's readiness, writes its own error to operation-error.txt and exits with 1.
// Both are checked, since either alone could come from another failure.
TEST_P(RenamedInstallation, TheHelperRefusesItsParent) {
    SelfInstallation installation;
    const fs::path renamed = installation.folder() / GetParam();
    // Read before the renames, after which nothing stands at the target path.
    const std::string old_bytes = read_bytes(installation.target());
    // Goes through a third name because std::filesystem::rename does nothing when both paths
    // resolve to the same file, as two spellings that differ only in letter case can on Windows.
    fs::rename(installation.target(), installation.folder() / L"moving.exe");
    fs::rename(installation.folder() / L"moving.exe", renamed);
    installation.publish_with_tool(test::newer_patcher());

    test::ChildProcess old_patcher(renamed, L"--self-update-only", installation.folder());
    // On a loaded machine the old patcher may give up on the helper before the helper refuses.
    ASSERT_TRUE(installation.watch_until([&] {
        return ended(old_patcher) && installation.box_shown("Identite du parent invalide");
    })) << installation.seen();
    EXPECT_EQ(exit_code(old_patcher), 1u);
    EXPECT_EQ(read_bytes(installation.state(L"operation-error.txt")), test::helper_not_ready);
    EXPECT_EQ(read_bytes(renamed), old_bytes);
    // The update was downloaded and staged before the helper was started, and the refusal does not
    // undo that.
    EXPECT_TRUE(fs::exists(installation.self(L"candidate.bin")));
    EXPECT_TRUE(fs::exists(installation.self(L"pending")));
    EXPECT_FALSE(fs::exists(installation.self(L"previous.bin")));
}

INSTANTIATE_TEST_SUITE_P(Names, RenamedInstallation, testing::Values(L"Patcher.exe", L"valmorinepatcher.exe"));

// What the server publishes decides nothing unless it is newer than the running patcher.
struct Published {
    const char* name;
    // With a running version of 6 the three cases publish 6, 5 and 7. The first two fail because
    // the version is not above 6.
    std::uint32_t version;
    // The lowest running version that may take the update. Version 7 with a minimum of 7 is
    // refused by a running 6, although it is newer; the hand-over tests publish 7 with a minimum
    // of 6 and go through.
    std::uint32_t min_version;
};

class PublishedDescriptor : public testing::TestWithParam<Published> {};

// The stub is enough as the published executable, because a refused version is never started.
TEST_P(PublishedDescriptor, RollbackAndDowngradeAreRefused) {
    SelfInstallation installation;
    installation.publish(stub_bytes(), GetParam().version, GetParam().min_version);
    test::ChildProcess old_patcher(installation.target(), L"--self-update-only", installation.folder());
    ASSERT_TRUE(installation.watch_until([&] { return ended(old_patcher); })) << installation.seen();
    EXPECT_EQ(exit_code(old_patcher), 1u);
    EXPECT_EQ(read_bytes(installation.state(L"operation-error.txt")), "Version executable incompatible ou ancienne");
    // The refusal comes before anything is staged and before a helper is copied, so none of the
    // three files may appear.
    EXPECT_FALSE(fs::exists(installation.self(L"pending")));
    EXPECT_FALSE(fs::exists(installation.self(L"candidate.bin")));
    EXPECT_FALSE(fs::exists(installation.state(L"self-helper.exe")));
}

INSTANTIATE_TEST_SUITE_P(Versions, PublishedDescriptor,
                         testing::Values(Published{"Same", patcher_version, patcher_version},
                                         Published{"Older", patcher_version - 1, 1},
                                         Published{"MinimumAboveRunning", patcher_version + 1, patcher_version + 1}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Can share the suite name with the parameterised tests, which GoogleTest registers under the
// prefix Versions/.
TEST(PublishedDescriptor, NonePublishedIsAFailureForTheHeadlessMode) {
    SelfInstallation installation;
    test::ChildProcess old_patcher(installation.target(), L"--self-update-only", installation.folder());
    ASSERT_TRUE(installation.watch_until([&] { return ended(old_patcher); })) << installation.seen();
    EXPECT_EQ(exit_code(old_patcher), 1u);
    EXPECT_EQ(read_bytes(installation.state(L"operation-error.txt")), "Serveur de mises a jour : HTTP 404");
}

// The recovery checks what it puts back.
struct RecoveryCase {
    const char* name;
    // Called once the swapped state is complete, so it damages one file of a recovery that has all
    // its parts.
    std::function<void(SelfInstallation&)> spoil;
    const char* message;
};

class RecoveryRefusal : public testing::TestWithParam<RecoveryCase> {};

// Builds by hand what an unconfirmed update leaves behind, spoils one part, then runs the
// recovery. The stub must still be at the target afterwards, with the backup and the descriptor
// kept for another attempt.
TEST_P(RecoveryRefusal, NothingMoves) {
    SelfInstallation installation;
    const std::string old_bytes = read_bytes(installation.target());
    // Made while the real patcher is still at the target path; after the renames below that path
    // holds the stub.
    const fs::path helper = installation.copy_helper();
    installation.stage(stub_bytes(), patcher_version + 1, patcher_version);
    // The state the swap leaves: the new executable in place, the old one saved.
    fs::rename(installation.target(), installation.self(L"previous.bin"));
    // Must follow the rename above: done first, it would overwrite the old patcher before it was
    // saved.
    fs::rename(installation.self(L"candidate.bin"), installation.target());
    test::write_bytes(installation.self(L"previous.sha256"), sha256_hex(old_bytes));
    GetParam().spoil(installation);

    test::ChildProcess recovery(helper, L"--self-recover", installation.folder());
    ASSERT_TRUE(installation.watch_until([&] { return ended(recovery); })) << installation.seen();
    EXPECT_EQ(exit_code(recovery), 1u);
    EXPECT_TRUE(installation.box_shown(GetParam().message));
    EXPECT_EQ(read_bytes(installation.target()), stub_bytes());
    EXPECT_TRUE(fs::exists(installation.self(L"previous.bin")));
    EXPECT_TRUE(fs::exists(installation.self(L"pending")));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RecoveryRefusal,
    testing::Values(RecoveryCase{"PreviousAlteredAfterTheSwap",
                                 [](SelfInstallation& installation) {
                                     // Flips the lowest bit of the middle byte. The size stays the
                                     // same, so only the digest can show the change.
                                     std::string bytes = test::read_bytes(installation.self(L"previous.bin"));
                                     bytes[bytes.size() / 2] ^= 1;
                                     test::write_bytes(installation.self(L"previous.bin"), bytes);
                                 },
                                 "Sauvegarde precedente invalide"},
                    RecoveryCase{"DigestInUpperCase",
                                 [](SelfInstallation& installation) {
                                     // The digest still names the right bytes, only spelled in
                                     // capitals. The recovery accepts one spelling and reports the
                                     // form of the digest, not a mismatch with the backup.
                                     std::string digest = test::read_bytes(installation.self(L"previous.sha256"));
                                     // The cast to unsigned char is needed because toupper is
                                     // undefined for negative values other than EOF.
                                     for (char& c : digest)
                                         c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                                     test::write_bytes(installation.self(L"previous.sha256"), digest);
                                 },
                                 "SHA-256 invalide"},
                    RecoveryCase{"PendingCutShort",
                                 [](SelfInstallation& installation) {
                                     // The backup and its digest stay correct, so the descriptor
                                     // alone has to stop the recovery.
                                     test::write_bytes(installation.self(L"pending"), std::string(129, 'a'));
                                 },
                                 "Descriptor de recuperation invalide"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Nothing is staged here, yet the message is about where the program runs from and not about a
// missing file: the location is checked first.
TEST(RecoveryLocation, OnlyTheHelperCopyRecovers) {
    SelfInstallation installation;
    test::ChildProcess recovery(installation.target(), L"--self-recover", installation.folder());
    ASSERT_TRUE(installation.watch_until([&] { return ended(recovery); })) << installation.seen();
    EXPECT_EQ(exit_code(recovery), 1u);
    EXPECT_TRUE(installation.box_shown("La recuperation requiert l'auxiliaire temporaire original"));
}

// The helper copy cannot be written (a folder stands at its path): the old patcher says so and
// stays; what was staged stays for the next try.
TEST(SelfHandOver, AHelperCopyThatCannotBeMadeLeavesTheStagedUpdate) {
    SelfInstallation installation;
    // A file cannot be written over a directory, so the copy fails whatever rights the test runs
    // with.
    fs::create_directories(installation.state(L"self-helper.exe"));
    installation.publish_with_tool(test::newer_patcher());
    test::ChildProcess old_patcher(installation.target(), L"--self-update-only", installation.folder());
    ASSERT_TRUE(installation.watch_until([&] { return ended(old_patcher); })) << installation.seen();
    EXPECT_EQ(exit_code(old_patcher), 1u);
    EXPECT_EQ(read_bytes(installation.state(L"operation-error.txt")), "Copie auxiliaire temporaire impossible");
    EXPECT_TRUE(fs::exists(installation.self(L"candidate.bin")));
    EXPECT_TRUE(fs::exists(installation.self(L"pending")));
    // The obstacle itself is left in place: the patcher does not clear the path to make room for
    // its copy.
    EXPECT_TRUE(fs::is_directory(installation.state(L"self-helper.exe")));
}

}  // namespace
}  // namespace valmorine

namespace valmorine {
namespace {

// Another object already holds the name of the old patcher's event (another kind of object,
// or an event some other process made and set): the hand-over cannot start, the old patcher
// stays and says so, and the staged update stays for the next try.
struct Squatter {
    const char* name;
    // Receives the full event name and returns an open handle, which the test then owns and
    // closes.
    std::function<HANDLE(const std::wstring&)> take;
};

class ParentEventName : public testing::TestWithParam<Squatter> {};

// The event's name contains the old patcher's process id, which is known only once the process
// exists. Starting it suspended gives the test the id before the patcher's own code runs, so the
// name can be taken first.
TEST_P(ParentEventName, TakenBeforehandStopsTheHandOver) {
    SelfInstallation installation;
    installation.publish_with_tool(test::newer_patcher());
    test::SuspendedStart old_patcher(installation.target(), L"--self-update-only", installation.folder());
    // Held to the end of the test: Windows removes a named object when its last handle closes, and
    // the name would be free again.
    const UniqueHandle squatter(GetParam().take(L"Local\\ValmorineSelfParent_" + std::to_wstring(old_patcher.id())));
    ASSERT_TRUE(squatter);
    old_patcher.resume();
    ASSERT_EQ(WaitForSingleObject(old_patcher.handle(), 90000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    GetExitCodeProcess(old_patcher.handle(), &code);
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(read_bytes(installation.state(L"operation-error.txt")), "Handshake parent impossible");
    EXPECT_TRUE(fs::exists(installation.self(L"candidate.bin")));
    EXPECT_TRUE(fs::exists(installation.self(L"pending")));
    // The name is claimed before the helper is launched, so a failure there must leave no process
    // behind.
    EXPECT_TRUE(installation.running_processes().empty()) << "a helper was started";
}

// The two objects fail differently. With a mutex under the name, CreateEventW returns null. With
// an event there, it succeeds and opens the existing one, already set as if the helper had asked,
// so the patcher has to notice that it did not create the event itself.
INSTANTIATE_TEST_SUITE_P(
    Objects, ParentEventName,
    testing::Values(Squatter{"Mutex",
                             [](const std::wstring& name) { return CreateMutexW(nullptr, FALSE, name.c_str()); }},
                    Squatter{"EventAlreadySet",
                             [](const std::wstring& name) { return CreateEventW(nullptr, TRUE, TRUE, name.c_str()); }}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace valmorine

namespace valmorine {
namespace {

// While a helper of the installation holds the hand-over (here the test, in its place), another
// start of the patcher ends at once and says so: it would run, or hand over to, the executable
// being confirmed.
TEST(HandOverInProgress, AnotherStartOfThePatcherEndsAtOnce) {
    SelfInstallation installation;
    const std::string identity = install_identity(installation.folder());
    const UniqueHandle held(CreateMutexW(
        nullptr, TRUE, (L"Local\\ValmorineSelfHandOver_" + std::wstring(identity.begin(), identity.end())).c_str()));
    ASSERT_TRUE(held);
    for (const wchar_t* arguments : {L"", L"--update-only"}) {
        test::ChildProcess start(installation.target(), arguments, installation.folder());
        ASSERT_TRUE(installation.watch_until([&] { return ended(start); })) << installation.seen();
        EXPECT_EQ(exit_code(start), 1u);
    }
    EXPECT_TRUE(installation.box_shown("Remplacement du patcher en cours : reessayez dans un instant"))
        << installation.seen();
    ReleaseMutex(held.get());
}

}  // namespace
}  // namespace valmorine
