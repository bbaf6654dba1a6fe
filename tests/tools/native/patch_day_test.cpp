// Patch day with the publishing tool: a release staged as an announcement, put live as signed,
// and the previous release put back; a kill at any rename of promote or rollback leaves what
// verify accepts or repair completes.
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "builder_fixture.h"
#include "kill_points.h"
#include "commands.h"
#include "formats/manifest.h"
#include "interrupted_switch.h"
#include "publication_check.h"
#include "release_history.h"
#include "release_promotion.h"
#include "release_rollback.h"
#include "trust/sha256.h"
#include "trust/signature.h"

namespace valmorine::builder {
namespace {
using namespace test;

// Exercises staging, promotion and rollback on real folders and compares the files they leave.
// Staging writes next.rpm and next.sig beside the live manifest.rpm and manifest.sig; promotion
// puts that pair live byte for byte and removes it; rollback signs a new release with the previous
// content. The tests share a starting point, release 1 live and a changed client folder, which has
// to be laid down before anything is staged or rolled back. The parameterized suite at the end
// repeats the three operations in a child process that exits at a named step, and the parent then
// judges the folder.
class PatchDay : public Workspace {
protected:
    // Takes the same entry point as a live release with only the flag changed, so an announcement
    // is signed with the test key too. The returned text is what next.rpm must hold.
    Release stage(std::uint64_t sequence) {
        ReleaseRequest wanted = request(sequence);
        wanted.stage = true;
        return publish_release(wanted, test_key(), discarded_notes);
    }
    std::string stage_failure(std::uint64_t sequence) {
        ReleaseRequest wanted = request(sequence);
        wanted.stage = true;
        return publish_failure(wanted);
    }
    // Reads the manifest afresh and checks no signature; a test that cares about the pair has to
    // call problems() or verify_signature as well.
    Release live() const { return parse_manifest(slurp(publication() / "manifest.rpm")); }
    std::vector<std::string> problems() const { return verify_publication(publication(), test_public_key()); }
    // A public key is enough, because the announcement was already signed when it was staged.
    Release promote() { return promote_announcement(publication(), test_public_key(), discarded_notes); }
    // Needs the private key, unlike promote, because going back means signing a new manifest:
    // after releases 1 and 2 the result is release 3 with the files of release 1.
    Release roll_back() { return roll_back_release({publication(), {}, {}}, test_key(), discarded_notes); }

    // Release 1 live with the engine and a pack; the next client changes the pack and adds a file.
    void first_release_and_next_client() {
        // The engine stays the same, a.pack changes and new.pack is added, so the next release
        // covers an unchanged, a replaced and an added file. Only release 1 is published here; the
        // caller decides whether the new content is staged or published.
        put(client() / "metin2client.exe", "engine");
        put(client() / "data/a.pack", "pack one");
        publish(1);
        put(client() / "data/a.pack", "pack two");
        put(client() / "data/new.pack", "new");
    }
};

TEST_F(PatchDay, StageAnnouncesTheNextReleaseAndLeavesTheLiveOne) {
    first_release_and_next_client();
    const std::string manifest = slurp(publication() / "manifest.rpm");
    const std::string signature = slurp(publication() / "manifest.sig");
    const Release announced = stage(2);

    EXPECT_EQ(slurp(publication() / "manifest.rpm"), manifest);
    EXPECT_EQ(slurp(publication() / "manifest.sig"), signature);
    const std::string text = slurp(publication() / "next.rpm");
    EXPECT_EQ(text, announced.text);
    EXPECT_TRUE(verify_signature(text, slurp(publication() / "next.sig"), test_public_key()));
    EXPECT_EQ(parse_manifest(text).sequence, 2u);
    // Objects are named by the SHA-256 of their content, so the content alone is enough to find
    // them. They must be in place before the release goes live.
    EXPECT_EQ(slurp(publication() / "objects" / sha256_hex("pack two")), "pack two");
    EXPECT_EQ(slurp(publication() / "objects" / sha256_hex("new")), "new");
    // The text after << is evaluated only when the expectation fails, so front() is not reached
    // with an empty list.
    EXPECT_TRUE(problems().empty()) << problems().front();
    // Not live yet: nothing in the history names it.
    EXPECT_FALSE(fs::exists(publication() / "releases/2.rpm"));
}

// A new sequence has to exceed both the live and the announced one. With 1 live and 3 announced, 3
// is refused, 2 is refused although it passes the live one, and 4 is taken.
TEST_F(PatchDay, StagedSequenceMustPassTheLiveAndTheAnnouncedOne) {
    first_release_and_next_client();
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with this text; what follows it is left open.
    EXPECT_EQ(stage_failure(1).rfind("Sequence deja publiee : la nouvelle publication doit depasser 1", 0), 0u);
    stage(3);
    EXPECT_EQ(stage_failure(3).rfind("Sequence deja annoncee (next.rpm) : la nouvelle publication doit depasser 3", 0),
              0u);
    EXPECT_EQ(publish_failure(request(2)).rfind("Sequence deja annoncee", 0), 0u);
    put(client() / "data/new.pack", "newer");
    EXPECT_EQ(stage(4).sequence, 4u);  // a second staging replaces the announcement
    EXPECT_EQ(parse_manifest(slurp(publication() / "next.rpm")).sequence, 4u);
    EXPECT_TRUE(problems().empty());
}

// Damages the announcement in three ways, one after the other, while the live pair stays whole. A
// count of exactly one problem shows that the live release adds none of its own.
TEST_F(PatchDay, VerifyChecksTheAnnouncementAsTheLiveManifest) {
    first_release_and_next_client();
    stage(2);
    fs::remove(publication() / "objects" / sha256_hex("new"));
    ASSERT_EQ(problems().size(), 1u);
    EXPECT_EQ(problems()[0], "Objet manquant : " + sha256_hex("new") + " (data/new.pack)");

    // A signature of another release of the same key on the announcement.
    put(publication() / "objects" / sha256_hex("new"), "new");
    put(publication() / "next.sig", slurp(publication() / "manifest.sig"));
    ASSERT_EQ(problems().size(), 1u);
    EXPECT_EQ(problems()[0], "next.rpm : Signature du manifeste invalide");

    fs::remove(publication() / "next.sig");
    ASSERT_EQ(problems().size(), 1u);
    EXPECT_EQ(problems()[0].rfind("next.rpm sans next.sig", 0), 0u);
}

// The object of new.pack is named by next.rpm alone. A prune that looked only at the live and
// previous releases would delete it, and the promotion would then be refused for a missing object.
TEST_F(PatchDay, PruneKeepsTheAnnouncedObjects) {
    first_release_and_next_client();
    stage(2);
    const PruneReport report = prune_publication(publication(), test_public_key(), false);
    EXPECT_EQ(report.removed_objects, 0u);
    EXPECT_NE(std::find(report.kept_releases.begin(), report.kept_releases.end(), "2 (en attente, next.rpm)"),
              report.kept_releases.end());
    EXPECT_TRUE(fs::exists(publication() / "objects" / sha256_hex("new")));
    EXPECT_TRUE(problems().empty());
}

TEST_F(PatchDay, PromotePutsTheAnnouncementLiveByteForByte) {
    first_release_and_next_client();
    stage(2);
    const std::string text = slurp(publication() / "next.rpm");
    const std::string signature = slurp(publication() / "next.sig");
    // Going live reads no client file and signs nothing: no client, no private key.
    fs::remove_all(client());
    std::string out;
    ASSERT_EQ(run({"promote", "--publication", publication().string(), "--public-key", test_public_key()}, &out),
              exit_success);
    EXPECT_EQ(out, "Publication 2 (r2, Label) en ligne\n");
    EXPECT_EQ(slurp(publication() / "manifest.rpm"), text);
    EXPECT_EQ(slurp(publication() / "manifest.sig"), signature);
    EXPECT_FALSE(fs::exists(publication() / "next.rpm"));
    EXPECT_FALSE(fs::exists(publication() / "next.sig"));
    EXPECT_EQ(slurp(publication() / "releases/2.rpm"), text);
    EXPECT_TRUE(problems().empty());

    std::string err;
    // The first promotion removed next.rpm, so a repeated command must fail instead of reporting
    // the same release live again.
    EXPECT_EQ(run({"promote", "--publication", publication().string(), "--public-key", test_public_key()}, nullptr,
                  &err),
              exit_failure);
    EXPECT_NE(err.find("Aucune annonce a mettre en ligne"), std::string::npos) << err;
}

TEST_F(PatchDay, PromoteRefusesAnAnnouncementOfAnotherKeyOrWithAMissingObject) {
    first_release_and_next_client();
    stage(2);
    const std::string before = slurp(publication() / "manifest.rpm");
    // Keeps 128 characters, 64 bytes in hexadecimal, so that a line ending in the vector file does
    // not become part of the key.
    const std::string other = slurp(source + "/tests/trust/vectors/other-public.hex").substr(0, 128);
    // The message names manifest.rpm and not next.rpm: the live pair is checked against the given
    // key before the announcement is considered.
    EXPECT_EQ(message_of([&] { promote_announcement(publication(), other, discarded_notes); })
                  .rfind("Publication en ligne : manifest.rpm : Signature du manifeste invalide", 0),
              0u);
    fs::remove(publication() / "objects" / sha256_hex("new"));
    EXPECT_EQ(message_of([&] { promote(); }),
              "Objet manquant : " + sha256_hex("new") + " (data/new.pack) ; rien n'est mis en ligne");
    EXPECT_EQ(slurp(publication() / "manifest.rpm"), before);
    EXPECT_TRUE(fs::exists(publication() / "next.rpm"));
}

// Sequence 1 is not reused. With 1 and 2 published the rollback becomes 3, while the release id,
// the minimum patcher version and the files are those of release 1.
TEST_F(PatchDay, RollbackPublishesThePreviousContentUnderAHigherSequence) {
    first_release_and_next_client();
    const Release first = live();
    stage(2);
    promote();
    fs::remove_all(client());  // the client folder is never read again
    std::string out;
    ASSERT_EQ(run({"rollback", "--publication", publication().string(), "--private-key",
                   source + "/tests/keys/test-private.pem", "--allow-test-key-for-tests"},
                  &out),
              exit_success)
        << out;
    const Release back = live();
    EXPECT_EQ(back.sequence, 3u);
    EXPECT_EQ(back.label, "Label-retour");
    EXPECT_EQ(back.release_id, first.release_id);
    EXPECT_EQ(back.min_patcher_version, first.min_patcher_version);
    // An ASSERT, because the loop below indexes first.files with the positions of back.files.
    ASSERT_EQ(back.files.size(), first.files.size());
    for (std::size_t k = 0; k < back.files.size(); ++k) {
        EXPECT_EQ(back.files[k].path, first.files[k].path);
        EXPECT_EQ(back.files[k].sha256, first.files[k].sha256);
    }
    // Release 2 added data/new.pack, which release 1 does not have, so going back has to list it
    // as a deletion, with the hash of the content that release 2 published.
    ASSERT_EQ(back.deletes.size(), 1u);
    EXPECT_EQ(back.deletes[0].path, "data/new.pack");
    EXPECT_EQ(back.deletes[0].sha256, sha256_hex("new"));
    EXPECT_TRUE(verify_signature(back.text, slurp(publication() / "manifest.sig"), test_public_key()));
    EXPECT_TRUE(problems().empty()) << problems().front();
    EXPECT_EQ(out, "Publication 3 (r1, Label-retour) en ligne : 2 fichiers, 1 suppressions\n");
}

// With 2 live and 5 announced the rollback takes 6, above both. An announcement of 5 could no
// longer go live after that, so its two files must be gone.
TEST_F(PatchDay, RollbackPassesAnAnnouncementAndWithdrawsIt) {
    first_release_and_next_client();
    publish(2);
    put(client() / "data/new.pack", "staged");
    stage(5);
    const Release back = roll_back();
    EXPECT_EQ(back.sequence, 6u);
    EXPECT_FALSE(fs::exists(publication() / "next.rpm"));
    EXPECT_FALSE(fs::exists(publication() / "next.sig"));
    EXPECT_TRUE(problems().empty());
}

// Release 1 alone has nothing before it. Once release 2 is live, the object of "pack one" is
// needed only by release 1; without it the rollback is refused and release 2 stays live.
TEST_F(PatchDay, RollbackWithoutAPreviousReleaseOrItsObjectsIsRefused) {
    first_release_and_next_client();
    EXPECT_EQ(message_of([&] { roll_back(); }).rfind("Publication precedente inconnue", 0), 0u);
    publish(2);
    fs::remove(publication() / "objects" / sha256_hex("pack one"));
    EXPECT_EQ(message_of([&] { roll_back(); }),
              "Objet manquant : " + sha256_hex("pack one") +
                  " (data/a.pack) ; la publication precedente ne peut pas etre remise en ligne");
    EXPECT_EQ(live().sequence, 2u);
}

// The suffix takes 7 characters, so a label of 64 is cut to 57 before it is added: 57 + 7 = 64,
// which check_identifier still accepts. A short label is kept whole.
TEST(RollbackLabel, SaysSoWithinTheIdentifierLength) {
    EXPECT_EQ(rollback_label("R1"), "R1-retour");
    const std::string longest(64, 'a');
    EXPECT_EQ(rollback_label(longest), std::string(57, 'a') + "-retour");
    EXPECT_NO_THROW(check_identifier(rollback_label(longest)));
}

// --- A kill at each rename --------------------------------------------------------------

struct KillPoint {
    const char* command;  // "stage", "promote" or "rollback"
    // Compared with the names handed to the step hook. A name that the command never reaches fails
    // the test, because the child then returns 0 instead of the killed status.
    const char* step;
};

class KilledPatchDay : public PatchDay, public testing::WithParamInterface<KillPoint> {};

TEST_P(KilledPatchDay, LeavesWhatVerifyAcceptsOrRepairCompletes) {
    first_release_and_next_client();
    const std::string command = GetParam().command;
    const bool promoting = command == "promote";
    if (command == "rollback") {
        publish(2);
        put(client() / "data/new.pack", "staged");
    }
    // Promotion needs release 2 announced over live release 1. For a rollback release 2 is already
    // live, so the announcement takes 3 and the rollback is expected at 4. The stage case starts
    // without an announcement.
    if (command != "stage") stage(promoting ? 2 : 3);
    // Read before the child runs, since a promotion removes next.rpm.
    const std::string announced = command == "stage" ? "" : slurp(publication() / "next.rpm");
    // The fork gives the child its own copy of the hook, so the parent's later calls are not cut
    // short, while the changes to the files on disk are seen by both.
    ASSERT_EQ(in_child([&] {
                  set_step_hook([&](std::string_view step) {
                      if (step == GetParam().step) _exit(killed);
                  });
                  if (command == "stage") stage(2);
                  if (command == "promote") promote();
                  if (command == "rollback") roll_back();
                  return 0;
              }),
              killed)
        << "the step was never reached";

    if (!problems().empty()) {
        std::string out;
        ASSERT_EQ(run({"repair", "--publication", publication().string(), "--public-key", test_public_key()}, &out),
                  exit_success);
        // When verify found a problem, repair must have done something about it; success with
        // nothing to repair would mean that the two disagree.
        EXPECT_NE(out, "Rien a reparer\n");
    }
    EXPECT_TRUE(problems().empty()) << problems().front();
    // Every kill point lies after the new signature went live: the new release is live.
    if (command == "stage") {
        EXPECT_EQ(live().sequence, 1u);
        EXPECT_EQ(parse_manifest(slurp(publication() / "next.rpm")).sequence, 2u);
        return;
    }
    if (promoting) {
        EXPECT_EQ(slurp(publication() / "manifest.rpm"), announced);
    } else {
        EXPECT_EQ(live().sequence, 4u);
        EXPECT_EQ(live().label, "Label-retour");
    }
    EXPECT_FALSE(fs::exists(publication() / "next.rpm"));
    EXPECT_FALSE(fs::exists(publication() / "next.sig"));
}

INSTANTIATE_TEST_SUITE_P(EveryRename, KilledPatchDay,
                         testing::Values(KillPoint{"stage", "signature-switched"},
                                         KillPoint{"promote", "signature-switched"},
                                         KillPoint{"promote", "document-switched"},
                                         KillPoint{"promote", "announcement-document-removed"},
                                         KillPoint{"rollback", "signature-switched"},
                                         KillPoint{"rollback", "document-switched"},
                                         KillPoint{"rollback", "announcement-document-removed"}),
                         [](const testing::TestParamInfo<KillPoint>& point) {
                             std::string name = std::string(point.param.command) + "_" + point.param.step;
                             for (char& c : name) {
                                 // Test names may hold only letters, digits and underscores, so
                                 // "promote" with "document-switched" becomes
                                 // promote_document_switched.
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace valmorine::builder
