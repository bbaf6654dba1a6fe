// The publishing tool against a hostile or careless operator and against its own death: links
// planted while it runs, two runs into one folder, a kill between the two renames of a signed
// pair, a path changing between file and folder, a patcher executable that trusts another key.
#include <unistd.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/wait.h>

#include <cstdio>

#include "builder_fixture.h"
#include "kill_points.h"
#include "commands.h"
#include "core/error.h"
#include "formats/manifest.h"
#include "interrupted_switch.h"
#include "operator_text.h"
#include "pe_fixture.h"
#include "publication_check.h"
#include "publication_lock.h"
#include "self_publication.h"
#include "trust/sha256.h"
#include "trust/signature.h"

namespace valmorine::builder {
namespace {
using namespace test;

// Puts the publishing tool through swapped links, competing runs, kills, layout changes, unusable
// keys and pruning, and checks the refusal text as well as the files left behind. A typical test
// writes client files with put, publishes, captures a refusal with publish_failure or message_of,
// and then reads manifest.rpm or calls verify_publication to see what is live. Code that must act
// in the middle of a run is installed with set_step_hook and waits for a named step.
// leftover_names gives the relative paths of the files ending in .next, so an empty list means
// that no unfinished write remains.
std::vector<std::string> leftover_names(const fs::path& publication) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(publication)) {
        if (entry.path().extension() == ".next") names.push_back(entry.path().lexically_relative(publication).string());
    }
    return names;
}

// --- A file swapped for a link after the walk -------------------------------------------

TEST_F(Workspace, FileSwappedForALinkAfterTheWalkIsRefusedNotFollowed) {
    // The key file stands outside the client folder. Had the link been followed, its bytes would
    // be stored as an object under their own hash, and the check after the refusal looks for
    // exactly that object.
    const std::string secret = slurp(source + "/tests/keys/test-private.pem");
    put(root_ / "operator.pem", secret);
    put(client() / "metin2client.exe", "engine");
    put(client() / "data/notes.txt", "notes");
    // The walk has already listed notes.txt as an ordinary file when the hook runs, so the link
    // can be noticed only when the file is opened for reading.
    set_step_hook([&](std::string_view step) {
        if (step != "walked") return;
        fs::remove(client() / "data/notes.txt");
        fs::create_symlink(root_ / "operator.pem", client() / "data/notes.txt");
    });
    EXPECT_EQ(publish_failure(request(1)), "Lien refuse dans le dossier client : data/notes.txt");
    EXPECT_FALSE(fs::exists(publication() / "objects" / sha256_hex(secret)));
    EXPECT_FALSE(fs::exists(publication() / "manifest.rpm"));
}

// Here the parent folder becomes the link, and the file behind it has the same name as the one
// that was listed. The last part of the path is an ordinary file, so looking at that part alone
// would not reveal the link.
TEST_F(Workspace, FolderSwappedForALinkAfterTheWalkIsRefusedNotFollowed) {
    put(root_ / "outside/notes.txt", "outside");
    put(client() / "metin2client.exe", "engine");
    put(client() / "data/notes.txt", "notes");
    set_step_hook([&](std::string_view step) {
        if (step != "walked") return;
        fs::remove_all(client() / "data");
        fs::create_directory_symlink(root_ / "outside", client() / "data");
    });
    EXPECT_EQ(publish_failure(request(1)), "Lien refuse dans le dossier client : data/notes.txt");
    EXPECT_FALSE(fs::exists(publication() / "objects" / sha256_hex("outside")));
}

// The size and hash in the manifest have to come from the bytes that were read, not from the walk.
// The file has 5 bytes when it is listed and 16 when it is read, and the release must describe the
// 16.
TEST_F(Workspace, FileChangedBetweenTheWalkAndItsReadingPublishesWhatWasRead) {
    put(client() / "metin2client.exe", "engine");
    put(client() / "data.txt", "short");
    set_step_hook([&](std::string_view step) {
        if (step == "walked") put(client() / "data.txt", "a longer content");
    });
    const Release release = publish(1);
    ASSERT_EQ(release.files[0].path, "data.txt");
    EXPECT_EQ(release.files[0].size, 16u);
    EXPECT_EQ(release.files[0].sha256, sha256_hex("a longer content"));
    EXPECT_TRUE(verify_publication(publication(), test_public_key()).empty());
}

// The trailing slash is tried as well because the system resolves a link in a path that ends with
// one, so a plain look at that path would see a folder. Both spellings must be refused as a link.
TEST_F(Workspace, ClientFolderGivenThroughALinkIsNamedAsSuch) {
    put(client() / "metin2client.exe", "engine");
    fs::create_directory_symlink(client(), root_ / "linked-client");
    ReleaseRequest wanted = request(1);
    wanted.client = root_ / "linked-client";
    EXPECT_EQ(publish_failure(wanted).rfind("Le dossier client est un lien : " + (root_ / "linked-client").string(), 0),
              0u);
    wanted.client = root_ / "linked-client/";
    EXPECT_EQ(publish_failure(wanted).rfind("Le dossier client est un lien : " + (root_ / "linked-client").string(), 0),
              0u);
}

// --- Two runs into one folder ------------------------------------------------------------

TEST_F(Workspace, SecondRunFailsAtOnceNamingTheLock) {
    put(client() / "metin2client.exe", "engine");
    publish(1);
    const std::string before = slurp(publication() / "manifest.rpm");
    {
        // The lock lasts as long as this block. Inside it both a release and a repair are refused,
        // since each of them changes the folder; the closing brace gives the lock up.
        const PublicationLock held(publication());
        EXPECT_EQ(publish_failure(request(2)),
                  "Publication deja en cours dans ce dossier : le verrou " + (publication() / "builder.lock").string() +
                      " est tenu par un autre valmorine-builder ; attendre la fin de celui-ci, puis relancer");
        std::string err;
        EXPECT_EQ(
            run({"repair", "--publication", publication().string(), "--public-key", test_public_key()}, nullptr, &err),
            exit_failure);
        EXPECT_NE(err.find("builder.lock"), std::string::npos) << err;
    }
    EXPECT_EQ(slurp(publication() / "manifest.rpm"), before);
    // Takes the sequence that was refused while the lock was held, which shows that the refused
    // run did not use it up.
    publish(2);
}

// Two pipes keep the processes in step. The child writes to started once its objects are stored
// and then waits on resume, so the parent makes its own attempt while the child is certain to be
// in the middle of its run.
TEST_F(Workspace, ConcurrentRunsInTwoProcessesNeverInterleave) {
    put(client() / "metin2client.exe", "engine");
    put(client() / "a.txt", "first run");
    int started[2], resume[2];
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(resume), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Installed after the fork, so it exists only in the child. The step is filtered because
        // the child must stop once its objects are written and before its manifest is; at other
        // steps the hook returns at once.
        set_step_hook([&](std::string_view step) {
            if (step != "objects-stored") return;
            char byte = 1;
            (void)!write(started[1], &byte, 1);
            (void)!read(resume[0], &byte, 1);
        });
        std::ostringstream notes;
        try {
            publish_release(request(5), test_key(), notes);
        } catch (...) {
            _exit(1);
        }
        // Leaves without returning into the test framework, which would otherwise go on running in
        // two processes. The exit status is how the parent learns whether the release succeeded.
        _exit(0);
    }
    char byte = 0;
    // Blocks until the child reports, so the refusal below cannot depend on which process happens
    // to be faster.
    ASSERT_EQ(read(started[0], &byte, 1), 1);
    // The first run is between its objects and its manifest: the second must not start.
    put(client() / "a.txt", "second run");
    EXPECT_EQ(publish_failure(request(6)).rfind("Publication deja en cours dans ce dossier", 0), 0u);
    // The child goes on only after the parent's attempt has been refused; its value does not
    // matter, only that a byte arrives.
    ASSERT_EQ(write(resume[1], &byte, 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int descriptor : {started[0], started[1], resume[0], resume[1]}) close(descriptor);
    // Sequence 5 belongs to the child. The refused run with 6 left no trace, and the folder passes
    // verification.
    EXPECT_EQ(parse_manifest(slurp(publication() / "manifest.rpm")).sequence, 5u);
    EXPECT_TRUE(verify_publication(publication(), test_public_key()).empty());
}

// A lock on a deleted file no longer keeps others out: the second run creates a new lock file and
// locks that one. The first run has to notice the loss before its manifest goes live, otherwise
// release 2 would replace release 3.
TEST_F(Workspace, RunWhoseLockFileIsDeletedPutsNothingLive) {
    put(client() / "metin2client.exe", "engine");
    publish(1);
    put(client() / "metin2client.exe", "engine 2");
    std::string second;
    bool removed = false;
    set_step_hook([&](std::string_view step) {
        // publish(3) below passes through this same hook when its own objects are stored. The
        // flag, set before that call, keeps the hook from deleting the new lock file and starting
        // yet another release.
        if (step != "objects-stored" || removed) return;
        removed = true;
        // Someone removes the lock file mid-run: a second run then locks a new one and publishes.
        fs::remove(publication() / "builder.lock");
        second = message_of([&] { publish(3); });
    });
    const std::string first = publish_failure(request(2));
    // This is the text message_of gives back when its action throws nothing, so the second release
    // went through while the first was still running.
    EXPECT_EQ(second, "(no error)");
    EXPECT_EQ(first.rfind("Verrou de publication supprime pendant la publication : ", 0), 0u) << first;
    EXPECT_EQ(parse_manifest(slurp(publication() / "manifest.rpm")).sequence, 3u);
    EXPECT_TRUE(verify_publication(publication(), test_public_key()).empty());
}

// The client does not change between the two releases, so the object for "engine" already exists
// under its name when release 2 is published. "ENGINE" has the same 6 bytes of length; a
// comparison of sizes would keep the damaged content.
TEST_F(Workspace, ObjectWithTheRightSizeAndOtherBytesIsWrittenAgain) {
    put(client() / "metin2client.exe", "engine");
    publish(1);
    const fs::path object = publication() / "objects" / sha256_hex("engine");
    put(object, "ENGINE");  // same size, other bytes
    publish(2);
    EXPECT_EQ(slurp(object), "engine");
    EXPECT_TRUE(verify_publication(publication(), test_public_key()).empty());
}

// --- A kill between the two renames ------------------------------------------------------

class KilledBetweenRenames : public Workspace {
protected:
    // Leaves every test of this class with the manifest.sig of release 2 beside the manifest.rpm
    // of release 1. The signature is switched first, and the child ends right after that step. The
    // base class is set up first, because the calls after it work in its folders.
    void SetUp() override {
        Workspace::SetUp();
        put(client() / "metin2client.exe", "engine");
        publish(1);
        put(client() / "metin2client.exe", "engine 2");
        ASSERT_EQ(in_child([&] {
                      set_step_hook([](std::string_view step) {
                          // The hook is set in the child's copy of the process, so releases
                          // published later by the parent run to their end.
                          if (step == "signature-switched") _exit(killed);
                      });
                      publish(2);
                      return 0;
                  }),
                  killed);
    }
};

// The new signature does not cover the old text, so the mixed pair fails verification instead of
// passing as either release. Verify reports the interruption as a single problem and gives the
// command that ends it.
TEST_F(KilledBetweenRenames, LeavesAPairThatNoPatcherAccepts) {
    EXPECT_FALSE(verify_signature(slurp(publication() / "manifest.rpm"), slurp(publication() / "manifest.sig"),
                                  test_public_key()));
    const std::vector<std::string> problems = verify_publication(publication(), test_public_key());
    ASSERT_EQ(problems.size(), 1u) << problems.back();
    EXPECT_EQ(problems[0],
              "Publication interrompue entre manifest.sig et manifest.rpm : les patchers refusent cette "
              "paire ; lancer valmorine-builder repair --publication " +
                  publication().string() + " --public-key-file FICHIER");
}

// The first repair puts the waiting manifest in place, and release 2 becomes live without the
// client folder or a private key. The second must find nothing left to do, so repeating the
// command changes nothing.
TEST_F(KilledBetweenRenames, RepairCompletesTheSwitch) {
    std::string out;
    ASSERT_EQ(run({"repair", "--publication", publication().string(), "--public-key", test_public_key()}, &out),
              exit_success);
    EXPECT_NE(out.find("manifest.rpm remplace"), std::string::npos) << out;
    EXPECT_EQ(parse_manifest(slurp(publication() / "manifest.rpm")).sequence, 2u);
    EXPECT_TRUE(verify_publication(publication(), test_public_key()).empty());
    EXPECT_TRUE(leftover_names(publication()).empty());
    ASSERT_EQ(run({"repair", "--publication", publication().string(), "--public-key", test_public_key()}, &out),
              exit_success);
    EXPECT_EQ(out, "Rien a reparer\n");
}

// Release 2 is refused as already published, although the kill came before its manifest was
// switched. The run completes the interrupted pair first, which makes 2 the live sequence, and
// only then compares the requested one. Release 3 therefore follows a whole release 2.
TEST_F(KilledBetweenRenames, NextReleaseCompletesTheSwitchFirst) {
    std::ostringstream notes;
    EXPECT_EQ(publish_failure(request(2)).rfind("Sequence deja publiee : la nouvelle publication doit depasser 2", 0),
              0u);
    put(client() / "metin2client.exe", "engine 3");
    publish_release(request(3), test_key(), notes);
    EXPECT_EQ(parse_manifest(slurp(publication() / "manifest.rpm")).sequence, 3u);
    EXPECT_TRUE(verify_publication(publication(), test_public_key()).empty());
}

TEST_F(KilledBetweenRenames, AnotherKeyCannotCompleteIt) {
    const std::string other = slurp(source + "/tests/trust/vectors/other-public.hex").substr(0, 128);
    // Repair ends with success here as well, so its exit status does not say whether a switch was
    // completed; the live sequence does.
    ASSERT_EQ(run({"repair", "--publication", publication().string(), "--public-key", other}), exit_success);
    // Nothing was switched with a key that does not sign the waiting manifest: it was removed.
    EXPECT_EQ(parse_manifest(slurp(publication() / "manifest.rpm")).sequence, 1u);
}

// Each of the three leftovers gives one problem of its own. The next release clears them without a
// separate repair and names what it removed in its notes, while the contents of release 1 stay
// valid throughout.
TEST_F(Workspace, LeftoversOfAKilledRunAreReportedAndRemovedByTheNextRun) {
    put(client() / "metin2client.exe", "engine");
    publish(1);
    put(publication() / "objects/incoming.next", "half an object");
    put(publication() / "manifest.rpm.next", "half a manifest");
    put(publication() / "manifest.sig.next", "half a signature");
    const std::vector<std::string> problems = verify_publication(publication(), test_public_key());
    ASSERT_EQ(problems.size(), 3u);
    for (const std::string& problem : problems) EXPECT_EQ(problem.rfind("Publication inachevee : ", 0), 0u) << problem;
    std::ostringstream notes;
    publish_release(request(2), test_key(), notes);
    EXPECT_TRUE(leftover_names(publication()).empty());
    EXPECT_TRUE(verify_publication(publication(), test_public_key()).empty());
    EXPECT_NE(notes.str().find("Reste d'une execution interrompue retire : objects/incoming.next"), std::string::npos);
}

// --- Paths that change between file and folder ---------------------------------------------

struct LayoutChange {
    const char* name;
    const char* first;   // a file of the live release
    const char* second;  // a file of the next one
    // The whole refusal, compared for equality and not only by its beginning.
    const char* message;
    const char* note;    // what the tool says when it leaves the deletion out of release 3
};

class LayoutChangeRefusal : public Workspace, public testing::WithParamInterface<LayoutChange> {};

// Going straight to the new layout is refused and the live manifest keeps its bytes. The same
// change then passes in two releases: 2 only deletes the old path and 3 brings the new one. The
// refused attempt does not use up sequence 2.
TEST_P(LayoutChangeRefusal, NamesThePathAndTheWayThrough) {
    put(client() / "metin2client.exe", "engine");
    put(client() / GetParam().first, "1");
    publish(1);
    // The first component of the relative path is removed, so "maps/town.map" takes the whole maps
    // folder with it, while a plain "maps" is the file itself.
    fs::remove_all(client() / fs::path(GetParam().first).begin()->string());
    put(client() / GetParam().second, "2");
    const std::string before = slurp(publication() / "manifest.rpm");
    EXPECT_EQ(publish_failure(request(2)), GetParam().message);
    EXPECT_EQ(slurp(publication() / "manifest.rpm"), before);

    // The way through: the deletion first, then the new layout.
    fs::remove_all(client() / fs::path(GetParam().second).begin()->string());
    const Release deletion = publish(2);
    ASSERT_EQ(deletion.deletes.size(), 1u);
    EXPECT_EQ(deletion.deletes[0].path, GetParam().first);
    put(client() / GetParam().second, "2");
    std::ostringstream notes;
    const Release layout = publish_release(request(3), test_key(), notes);
    // Release 2 deleted the old path, and that deletion would normally be carried into later
    // releases. In release 3 it would collide with the new layout, so it is left out and the notes
    // have to say so.
    EXPECT_TRUE(layout.deletes.empty());
    EXPECT_NE(notes.str().find("Suppression d'une publication plus ancienne non reportee : " +
                               std::string(GetParam().first) + GetParam().note + "\n"),
              std::string::npos)
        << notes.str();
}

// The first case also changes the spelling, from "maps" to "Maps/town.map". It must still be
// refused, so the conflict is found without regard to case, as a Windows folder would treat the
// two names.
INSTANTIATE_TEST_SUITE_P(
    Builder, LayoutChangeRefusal,
    testing::Values(
        LayoutChange{"FileBecomesFolder", "maps", "Maps/town.map",
                     "Changement fichier/dossier refuse : maps est un fichier de la publication en ligne et devient un "
                     "dossier (Maps/town.map). Aucune installation ne pourrait prendre cette publication. Publier "
                     "d'abord une version sans maps (sa suppression), puis la nouvelle disposition dans une "
                     "publication suivante",
                     // An installation still at release 1 moves the file aside (test_app.HeadlessSkippedRelease).
                     " est maintenant un dossier ; une installation restee avant cette suppression l'ecarte a la "
                     "mise a jour s'il garde le contenu publie, et s'arrete sur \"Dossier requis occupe par un "
                     "fichier local\" si le joueur l'a modifie"},
        LayoutChange{"FolderBecomesFile", "maps/town.map", "maps",
                     "Changement fichier/dossier refuse : maps devient un fichier alors que la publication en ligne en "
                     "fait un dossier (maps/town.map). Aucune installation ne pourrait prendre cette publication. "
                     "Publier d'abord une version sans maps/ (sa suppression), puis la nouvelle disposition dans une "
                     "publication suivante",
                     " est dans un dossier devenu un fichier ; une installation restee avant cette suppression ne "
                     "pourra pas prendre cette publication"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// --- The patcher executable ------------------------------------------------------------------

struct SelfRefusal {
    const char* name;
    // A function instead of the bytes themselves, so the image is built when the test runs; one of
    // the cases reads a key file to do it.
    std::function<std::string()> image;
    const char* message;  // the refusal starts with it
};

class SelfExecutableRefusal : public Workspace, public testing::WithParamInterface<SelfRefusal> {};

// The executable is examined before anything is written: after a refusal there is neither a
// self.rpm nor even an objects folder.
TEST_P(SelfExecutableRefusal, PublishesNothing) {
    put(root_ / "ValmorinePatcher.exe", GetParam().image());
    const std::string message = message_of([&] {
        publish_self({root_ / "ValmorinePatcher.exe", publication(), {}, {}}, test_key(), discarded_notes);
    });
    EXPECT_EQ(message.rfind(GetParam().message, 0), 0u) << message;
    EXPECT_FALSE(fs::exists(publication() / "self.rpm"));
    EXPECT_FALSE(fs::exists(publication() / "objects"));
}

// Each image is stopped by a different check. NoVersion still carries a key and NoKey still
// carries a version, so each refusal concerns the resource that is absent. TruncatedTree keeps
// 0x210 bytes of a whole image: the resource section starts at 0x200, so 16 bytes of it remain,
// enough for the header of the root directory but not for its first entry.
INSTANTIATE_TEST_SUITE_P(
    Builder, SelfExecutableRefusal,
    testing::Values(SelfRefusal{"NotAnImage", [] { return std::string("#!/bin/sh\necho not a patcher\n"); },
                                "Pas un executable Windows (image PE)"},
                    SelfRefusal{"AnotherKey",
                                [] {
                                    // A complete image with a version, so only the comparison of
                                    // its key with the signing key can fail.
                                    return patcher_pe(
                                        7, slurp(source + "/tests/trust/vectors/other-public.hex").substr(0, 128));
                                },
                                "Cle de confiance differente : "},
                    SelfRefusal{"NoVersion",
                                [] {
                                    return pe_image({{40003, test_public_key()}});
                                },
                                "Pas un ValmorinePatcher.exe : ressource de version 40001 absente"},
                    SelfRefusal{"NoKey",
                                [] {
                                    return pe_image({{40001, u32_bytes(7)}});
                                },
                                "Cle de confiance introuvable"},
                    SelfRefusal{"TruncatedTree", [] { return patcher_pe(7, test_public_key()).substr(0, 0x210); },
                                "Executable tronque : "}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The message must show both keys, the one in the executable and the one used to sign, each cut to
// its first 16 characters, so that the operator can tell which side to change.
TEST_F(Workspace, SelfRefusalSaysWhichKeysDiffer) {
    const std::string other = slurp(source + "/tests/trust/vectors/other-public.hex").substr(0, 128);
    put(root_ / "ValmorinePatcher.exe", patcher_pe(7, other));
    const std::string message = message_of([&] {
        publish_self({root_ / "ValmorinePatcher.exe", publication(), {}, {}}, test_key(), discarded_notes);
    });
    EXPECT_NE(message.find("fait confiance a la cle " + other.substr(0, 16) + "..."), std::string::npos) << message;
    EXPECT_NE(message.find("signe pour la cle " + test_public_key().substr(0, 16) + "..."), std::string::npos);
    // The same executable with the key it trusts... is accepted only with that key's private half;
    // with the test key's own patcher, the version given must match the resource.
    put(root_ / "ValmorinePatcher.exe", patcher_pe(7, test_public_key()));
    // The version in the executable's resource is 7 and the request says 8. A given version is
    // only compared with the resource; it does not replace it.
    EXPECT_EQ(message_of([&] {
                  publish_self({root_ / "ValmorinePatcher.exe", publication(), 8, {}}, test_key(), discarded_notes);
              }).rfind("--version 8 differe de la version de l'executable (7", 0),
              0u);
}

// --- Sequences, options and messages ----------------------------------------------------------

TEST_F(Workspace, LastPossibleSequenceIsRefused) {
    put(client() / "metin2client.exe", "engine");
    // This is 2^64 - 1, the largest value of a 64-bit sequence. A new release has to exceed the
    // live one, and nothing exceeds this. The value just below it is accepted at the end of the
    // test, which fixes the limit exactly.
    EXPECT_EQ(publish_failure(request(18446744073709551615ULL)).rfind("--sequence 18446744073709551615 : aucune", 0),
              0u);
    EXPECT_FALSE(fs::exists(publication() / "manifest.rpm"));
    publish(18446744073709551614ULL);
}

// Separates two kinds of bad input. A number that cannot be read ends with exit_usage, whereas a
// release id that breaks the identifier rule ends with exit_failure; both messages name the option
// and quote its value.
TEST_F(Workspace, BadOptionValuesAreUsageErrorsNamingTheOption) {
    put(client() / "metin2client.exe", "engine");
    const std::vector<std::string> base = {"release",
                                           "--client",
                                           client().string(),
                                           "--publication",
                                           publication().string(),
                                           "--private-key",
                                           source + "/tests/keys/test-private.pem",
                                           "--release-id",
                                           "r1",
                                           "--label",
                                           "L",
                                           "--allow-test-key-for-tests"};
    // "07" could be read as 7 but is refused, so that a number has one spelling only. An empty
    // value falls under the same rule, while a letter is reported as an invalid number.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--sequence", "07", "--min-patcher-version", "1"}, "Erreur : --sequence \"07\" : Nombre non canonique"},
        {{"--sequence", "1", "--min-patcher-version", "x"}, "Erreur : --min-patcher-version \"x\" : Nombre invalide"},
        {{"--sequence", "", "--min-patcher-version", "1"}, "Erreur : --sequence \"\" : Nombre non canonique"},
    };
    for (const auto& [extra, message] : cases) {
        // A fresh copy for each case, because base lacks the two number options and those of an
        // earlier case must not stay in the list.
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        std::string err;
        EXPECT_EQ(run(arguments, nullptr, &err), exit_usage) << err;
        EXPECT_EQ(err.rfind(message, 0), 0u) << err;
    }
    std::string err;
    std::vector<std::string> arguments = base;
    // Index 8 is the value that follows --release-id in base; adding or moving an option before it
    // would change a different argument.
    arguments[8] = "r 1";
    arguments.insert(arguments.end(), {"--sequence", "1", "--min-patcher-version", "1"});
    EXPECT_EQ(run(arguments, nullptr, &err), exit_failure);
    EXPECT_EQ(err.rfind("Erreur : Identifiant de publication invalide : --release-id \"r 1\"", 0), 0u) << err;
}

TEST_F(Workspace, RulesThatNameNoFileAreGivenTheirCulprits) {
    put(client() / "metin2client.exe", "engine");
    // The two names differ only in case. They are separate files on the system that runs this
    // test, but would be one file in a Windows installation, so the release is refused and both
    // names are given.
    put(client() / "Data.txt", "1");
    put(client() / "data.TXT", "2");
    EXPECT_EQ(publish_failure(request(1)).rfind("Chemin duplique ou conflit de casse : Data.txt et data.TXT", 0), 0u);
    fs::remove(client() / "data.TXT");
    fs::remove(client() / "Data.txt");
    // The same rule for a file against a folder: "maps" and the folder part of "MAPS/x" count as
    // one path, which cannot be both.
    put(client() / "maps", "1");
    put(client() / "MAPS/x", "2");
    EXPECT_EQ(publish_failure(request(1)).rfind("Conflit fichier/dossier : maps et MAPS/x", 0), 0u);
    fs::remove_all(client() / "MAPS");
    fs::remove(client() / "maps");
    put(client() / "Valmorine.ini", "url=x");
    EXPECT_EQ(
        publish_failure(request(1)).rfind("Configuration patcher interdite dans le manifeste jeu : Valmorine.ini", 0),
        0u);
    fs::remove(client() / "Valmorine.ini");
    ReleaseRequest zero = request(1);
    zero.min_patcher_version = 0;
    EXPECT_EQ(publish_failure(zero), "Version zero interdite : --min-patcher-version doit valoir au moins 1");
    zero = request(0);
    EXPECT_EQ(publish_failure(zero), "Version zero interdite : --sequence doit valoir au moins 1");
    std::string list;
    // Each line holds a path, a tab and 64 characters of hash. These 50000 deletions and the
    // single client file left at this point make 50001 entries, one above the limit, so both kinds
    // have to be counted together.
    for (int i = 0; i < 50000; ++i) list += "old/f" + std::to_string(i) + "\t" + std::string(64, 'a') + "\n";
    put(root_ / "deletes.txt", list);
    ReleaseRequest wanted = request(1);
    wanted.delete_list = root_ / "deletes.txt";
    EXPECT_EQ(
        publish_failure(wanted).rfind(
            "Trop de fichiers : 50001 entrees (1 fichiers du dossier client + 50000 suppressions), 50000 au plus", 0),
        0u);
}

// Python22.dll and miles/MSS32.dll are present and do not appear in the expected list, so the
// warning names only what is really missing. It is a warning and not a refusal: the release still
// goes live.
TEST_F(Workspace, ReleaseWithoutTheStartUpSetIsPublishedWithAWarningNamingWhatIsMissing) {
    put(client() / "data.txt", "data");
    put(client() / "Python22.dll", "py");
    put(client() / "miles/MSS32.dll", "miles");
    std::ostringstream notes;
    publish_release(request(1), test_key(), notes);
    EXPECT_NE(notes.str().find("Attention : publication injouable, JOUER resterait desactive chez les joueurs ; "
                               "fichiers de demarrage absents du dossier client : metin2client.exe (en haut du "
                               "dossier client), granny2.dll, speedtreert.dll, devil.dll, pack/index (voir "
                               "docs/game-client.md, section 1)\n"),
              std::string::npos)
        << notes.str();
    EXPECT_TRUE(fs::exists(publication() / "manifest.rpm"));
    // verify says it too, of the live release, without calling it a problem.
    EXPECT_TRUE(verify_publication(publication(), test_public_key()).empty());
    // The same finding reached from the live manifest instead of the client folder, which is why
    // the text now speaks of manifest.rpm.
    const std::vector<std::string> warnings = publication_warnings(publication(), test_public_key());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Attention : publication injouable, JOUER resterait desactive chez les joueurs ; "
                                "fichiers de demarrage absents de manifest.rpm : metin2client.exe (en haut",
                                0),
              0u)
        << warnings[0];
    // A whole start-up set publishes without a word about it.
    for (const char* name : {"metin2client.exe", "granny2.dll", "speedtreert.dll", "devil.dll", "pack/Index"}) {
        // "pack/Index" satisfies the required pack/index, so the start-up names are matched
        // without regard to case.
        put(client() / name, name);
    }
    std::ostringstream quiet;
    publish_release(request(2), test_key(), quiet);
    EXPECT_EQ(quiet.str().find("injouable"), std::string::npos) << quiet.str();
    EXPECT_TRUE(publication_warnings(publication(), test_public_key()).empty());
}

// The signature comes from the right key but covers the text of release 1, while release 2 is
// live. Verify therefore names the release that the signature belongs to instead of blaming the
// key alone, and a further release is refused as long as the live pair does not match.
TEST_F(Workspace, SignatureRefusalTellsABrokenPairFromAnotherKey) {
    put(client() / "metin2client.exe", "engine");
    publish(1);
    const std::string first_signature = slurp(publication() / "manifest.sig");
    put(client() / "metin2client.exe", "engine 2");
    publish(2);
    put(publication() / "manifest.sig", first_signature);  // an incomplete copy
    const std::vector<std::string> problems = verify_publication(publication(), test_public_key());
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems[0].find("manifest.sig est celle de la publication 1"), std::string::npos) << problems[0];
    EXPECT_EQ(
        publish_failure(request(3)).rfind("Publication en ligne : Signature du manifeste invalide pour la cle", 0), 0u);
}

TEST(OperatorText, FileSystemErrorsAreToldInFrench) {
    // The operation name "rename" and the system's own wording do not appear in the expected text:
    // the error code picks the French phrase and the path is added to it. An Error of the tool
    // passes through unchanged.
    const std::filesystem::filesystem_error failure("rename", "/srv/pub/manifest.rpm",
                                                    std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(
        operator_text(failure),
        "Operation sur fichier impossible (acces refuse (droits du fichier ou du dossier)) : /srv/pub/manifest.rpm");
    EXPECT_EQ(operator_text(Error("Publication vide")), "Publication vide");
}

// --- Keys that cannot be used -------------------------------------------------------------------

std::string pem_of(EVP_PKEY* key, const EVP_CIPHER* cipher) {
    BIO* memory = BIO_new(BIO_s_mem());
    char password[] = "secret";
    // Without a cipher the key is written in plain PEM. With one, OpenSSL takes the last argument
    // as a zero-terminated password, since no callback is given.
    PEM_write_bio_PrivateKey(memory, key, cipher, nullptr, 0, nullptr, cipher ? password : nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    // The pointer refers to the buffer owned by the BIO, so the bytes are copied before it is
    // freed.
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(memory);
    return text;
}

// Three keys that OpenSSL can produce but the tool does not take: one on another curve, one
// encrypted with a password, and one whose public point is written in compressed form. Each
// refusal has to state its own reason.
TEST(KeyFile, SaysWhyAKeyCannotBeUsed) {
    EVP_PKEY* p384 = EVP_EC_gen("P-384");
    ASSERT_NE(p384, nullptr);
    EVP_PKEY* p256 = EVP_EC_gen("P-256");
    ASSERT_NE(p256, nullptr);
    EXPECT_EQ(message_of([&] {
                  parse_private_key_pem(pem_of(p384, nullptr));
              }).rfind("Cle privee : courbe P-256 requise (cette cle est sur une autre courbe", 0),
              0u);
    EXPECT_EQ(message_of([&] {
                  parse_private_key_pem(pem_of(p256, EVP_aes_256_cbc()));
              }).rfind("Cle privee chiffree par un mot de passe", 0),
              0u);
    // Set on the same P-256 key only after the encrypted case has used it, so the curve is right
    // and the form of the point is what remains to be refused.
    ASSERT_EQ(EVP_PKEY_set_utf8_string_param(p256, "point-format", "compressed"), 1);
    EXPECT_EQ(message_of([&] {
                  parse_private_key_pem(pem_of(p256, nullptr));
              }).rfind("Cle privee : point public compresse", 0),
              0u);
    EVP_PKEY_free(p384);
    EVP_PKEY_free(p256);
}

// --- Pruning ------------------------------------------------------------------------------------

TEST_F(Workspace, PruneKeepsTheLiveAndThePreviousRelease) {
    // The engine is shared by all three releases while a.txt has its own content in each. With 3
    // live and 2 before it, only release 1 goes, and with it the one object that no other release
    // names: "content 1", the 9 bytes in the expected report.
    put(client() / "metin2client.exe", "engine");
    for (int sequence = 1; sequence <= 3; ++sequence) {
        put(client() / "a.txt", "content " + std::to_string(sequence));
        publish(static_cast<std::uint64_t>(sequence));
    }
    const std::vector<std::string> arguments = {"prune", "--publication", publication().string(), "--public-key",
                                                test_public_key()};
    std::string out;
    std::vector<std::string> dry = arguments;
    dry.insert(dry.end(), {"--dry-run"});
    ASSERT_EQ(run(dry, &out), exit_success);
    // The dry run names what would go, then counts it.
    EXPECT_EQ(out, "Essai (--dry-run), rien n'a ete retire.\n  retire objects/" + sha256_hex("content 1") +
                       "\n  retire releases/1.rpm\n"
                       "Publications gardees : 3 (en ligne) 2 (precedente)\nA retirer : 1 objets (9 octets), 1 "
                       "manifestes d'historique\n");
    // Still there after the dry run; the same command without the option then removes it.
    EXPECT_TRUE(fs::exists(publication() / "objects" / sha256_hex("content 1")));
    ASSERT_EQ(run(arguments, &out), exit_success);
    EXPECT_FALSE(fs::exists(publication() / "objects" / sha256_hex("content 1")));
    EXPECT_FALSE(fs::exists(publication() / "releases/1.rpm"));
    // "engine" also belonged to the removed release 1, but releases 2 and 3 still name it.
    for (const char* kept : {"content 2", "content 3", "engine"}) {
        EXPECT_TRUE(fs::exists(publication() / "objects" / sha256_hex(kept))) << kept;
    }
    EXPECT_TRUE(verify_publication(publication(), test_public_key()).empty());
}

TEST_F(Workspace, PruneLearnsThePreviousReleaseOfAFolderWithoutHistory) {
    put(client() / "metin2client.exe", "engine");
    put(client() / "a.txt", "one");
    publish(1);
    // From here on release 1 is described only by the live manifest.rpm. Publishing release 2
    // replaces that file, so it has to record release 1 first; otherwise prune would know of no
    // previous release and would remove the object of "one".
    fs::remove_all(publication() / "releases");  // as an older tool left the folder
    put(client() / "a.txt", "two");
    publish(2);
    std::string out;
    ASSERT_EQ(run({"prune", "--publication", publication().string(), "--public-key", test_public_key()}, &out),
              exit_success);
    EXPECT_EQ(out.rfind("Publications gardees : 2 (en ligne) 1 (precedente)\n", 0), 0u) << out;
    EXPECT_TRUE(fs::exists(publication() / "objects" / sha256_hex("one")));
}

// A waiting manifest.rpm.next may belong to a switch that is not finished, so it is not settled
// which releases must be kept. Prune refuses and sends the operator to repair first.
TEST_F(Workspace, PruneRemovesNothingFromAnUnfinishedPublication) {
    put(client() / "metin2client.exe", "engine");
    put(client() / "a.txt", "one");
    publish(1);
    put(client() / "a.txt", "two");
    publish(2);
    put(publication() / "manifest.rpm.next", "half");
    std::string err;
    EXPECT_EQ(run({"prune", "--publication", publication().string(), "--public-key", test_public_key()}, nullptr, &err),
              exit_failure);
    EXPECT_NE(err.find("lancer d'abord valmorine-builder repair"), std::string::npos) << err;
}

}  // namespace
}  // namespace valmorine::builder
