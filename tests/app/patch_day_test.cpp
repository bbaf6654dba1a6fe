// Patch day end to end: the real executable against nginx and the publishing tool. A release
// staged as an announcement, installed by a test-channel installation, preloaded by a player's
// patcher while a game holds the session lock, put live with promote (the update then only
// swaps), and rolled back.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "doubles/scripted_server.h"
#include "formats/block_sums.h"
#include "formats/signed_release.h"
#include "installation_checks.h"
#include "support/lock_holder.h"
#include "support/publisher.h"
#include "support/signing.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

// Takes the real patcher through a release's life: announced, preloaded, put live, rolled back and
// followed by another. The PatchDay fixture starts with release 1 live and installed and the
// second client in the publishing folder, so a test goes straight to staging or publishing release
// 2. Outcomes are read from the result and error files, the bytes on disk, the staging folder and
// nginx's log, which shows what was really requested. The two clients below differ by known sizes,
// so the transferred counts can be checked exactly.
const test::ClientFiles first = {{L"metin2client.exe", "client"},
                                 {L"data/a.pack", testing_blocks::noise(300000, 1)},
                                 {L"data/b.pack", testing_blocks::noise(200000, 2)}};
// Against the first client, a.pack changes and grows to 310000 bytes, b.pack keeps its seed and so
// its bytes, and c.pack is new with 250000. A full update from first to second therefore transfers
// 560000 bytes.
const test::ClientFiles second = {{L"metin2client.exe", "client"},
                                  {L"data/a.pack", testing_blocks::noise(310000, 3)},
                                  {L"data/b.pack", testing_blocks::noise(200000, 2)},
                                  {L"data/c.pack", testing_blocks::noise(250000, 4)}};

// Returns 0 when the key is absent, so a zero from here does not prove that a run succeeded; the
// tests that expect no transfer compare the whole result text instead.
std::uint64_t transferred_of(const fs::path& installation) {
    const std::string result = test::result_of(installation);
    const std::size_t at = result.find("\"transferred\":");
    // The key with its quotes and colon is 14 characters long, so the number starts at at + 14,
    // and stoull stops at the comma after it: "transferred":560000,"complete" gives 560000.
    return at == std::string::npos ? 0 : std::stoull(result.substr(at + 14));
}

// A successful update leaves no error file, so a missing file reads as an empty text.
std::string error_of(const fs::path& installation) {
    const fs::path file = installation / L".valmorine" / L"operation-error.txt";
    return fs::exists(file) ? test::read_bytes(file) : "";
}

std::uint32_t run_mode(const fs::path& patcher, const wchar_t* mode) { return test::run_patcher(patcher, mode).exit_code; }

// The staging folder that the update of exactly this manifest text uses.
fs::path stage_of(const fs::path& installation, const std::string& manifest_text) {
    // The folder is named after the SHA-256 of the manifest's bytes, not after its sequence. An
    // announcement that goes live with the same text finds its preloaded files here, while a text
    // that differs by one byte gets another folder.
    return installation / L".valmorine" / L"stage" / sha256_hex(manifest_text);
}

// A folder that was never created and one left empty both count as nothing staged; anything
// inside, even an empty subfolder, does not.
bool nothing_staged(const fs::path& installation) {
    const fs::path stage = installation / L".valmorine" / L"stage";
    return !fs::exists(stage) || fs::is_empty(stage);
}

// The request lines nginx logged after the first `skip`, by path.
std::vector<std::string> paths_after(const test::NginxOrigin& origin, std::size_t skip) {
    std::vector<std::string> paths;
    const std::vector<std::string> lines = origin.requests();
    for (std::size_t k = skip; k < lines.size(); ++k) {
        // Position 4 skips "GET ", so the inner find gives the space after the path, and rfind
        // gives the path's last slash without reaching the one in "HTTP/1.1". In "GET
        // /manifest.rpm HTTP/1.1" the slash is at 4 and the space at 17, which leaves 12
        // characters: manifest.rpm. An object's line gives its hash alone.
        const std::size_t slash = lines[k].rfind('/', lines[k].find(' ', 4));
        paths.push_back(lines[k].substr(slash + 1, lines[k].find(' ', slash) - slash - 1));
    }
    return paths;
}

// Release 1 live and installed by the real patcher, the next client beside it.
struct PatchDay : test::NginxInstallation {
    // The order matters: release 1 is published and installed from the first client before
    // write_client empties that folder and fills it with the second. The check is an EXPECT
    // because GoogleTest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    PatchDay() {
        test::write_client(client, first);
        test::publish_release(client, origin.folder(), 1);
        EXPECT_EQ(run_mode(patcher, L"--update-only"), 0u) << error_of(installation);
        test::write_client(client, second);
    }
    // Needs an announcement in place: a test that wants its staging folder must read this before a
    // later publication removes next.rpm.
    std::string announced_text() const { return test::read_bytes(origin.folder() / L"next.rpm"); }
    // A second installation of the same origin on the test channel.
    fs::path tester_installation() {
        // Besides returning the folder it sets tester_patcher, so it must be called before that
        // patcher is run. The folder starts with no game files and no recorded release, so its
        // first update is a full install.
        const fs::path tester = dir / L"tester";
        test::write_bytes(tester / L"valmorine.ini", "url=" + origin.url() + "\ndevelopment=1\nchannel=test\n");
        tester_patcher = test::install_patcher(tester);
        return tester;
    }
    fs::path tester_patcher;
};

// Two installations share one origin and differ in their channel setting, so whatever they do
// differently with the announcement comes from that line.
TEST(PatchDay, TestChannelInstallsTheAnnouncementAndANormalPatcherNeverDoes) {
    PatchDay day;
    const fs::path tester = day.tester_installation();
    // Nothing is announced yet, so the test channel falls back to the live release.
    ASSERT_EQ(run_mode(day.tester_patcher, L"--update-only"), 0u) << error_of(tester);
    EXPECT_EQ(test::result_of(tester).rfind("{\"sequence\":1,", 0), 0u);

    test::stage_release(day.client, day.origin.folder(), 2);
    ASSERT_EQ(run_mode(day.tester_patcher, L"--update-only"), 0u) << error_of(tester);
    EXPECT_EQ(test::result_of(tester).rfind("{\"sequence\":2,", 0), 0u);
    test::expect_installed(tester, second);

    // The log also holds the requests of earlier runs; counting them first leaves only the normal
    // patcher's run to examine. Its two requests show that it does not even ask for next.rpm.
    const std::size_t before = day.origin.requests().size();
    ASSERT_EQ(run_mode(day.patcher, L"--update-only"), 0u) << error_of(day.installation);
    EXPECT_EQ(test::result_of(day.installation), test::result_json(1, 0));
    test::expect_installed(day.installation, first, {L"data/c.pack"});
    EXPECT_EQ(paths_after(day.origin, before), (std::vector<std::string>{"manifest.rpm", "manifest.sig"}));

    // After promote the tester already has the live release: nothing to fetch.
    test::promote_announcement(day.origin.folder());
    ASSERT_EQ(run_mode(day.tester_patcher, L"--update-only"), 0u) << error_of(tester);
    // The announcement was installed as sequence 2 and promote keeps that sequence, so the tester
    // sees the release it already has and transfers nothing.
    EXPECT_EQ(test::result_of(tester), test::result_json(2, 0));
    ASSERT_EQ(run_mode(day.patcher, L"--update-only"), 0u) << error_of(day.installation);
    test::expect_installed(day.installation, second);
}

TEST(PatchDay, PreloadWhileAGameRunsThenGoLiveOnlySwaps) {
    PatchDay day;
    test::stage_release(day.client, day.origin.folder(), 2);
    {
        // A game session holds the session lock for the whole preload.
        test::LockHolder game(L"shared", day.installation);
        // The preload must succeed although the session lock is held, since it writes only to the
        // staging folder; the checks after this block confirm that the installed files are still
        // those of release 1.
        ASSERT_EQ(run_mode(day.patcher, L"--preload-only"), 0u) << error_of(day.installation);
        // Released before the go-live run below, which replaces installed files.
        game.release();
    }
    EXPECT_EQ(test::result_of(day.installation).rfind("{\"sequence\":2,", 0), 0u);
    // a.pack and c.pack in full; b.pack is identical in both releases and is not fetched.
    EXPECT_EQ(transferred_of(day.installation), 310000u + 250000u);
    test::expect_installed(day.installation, first, {L"data/c.pack"});  // no installed file touched
    const fs::path stage = stage_of(day.installation, day.announced_text());
    EXPECT_EQ(test::read_bytes(stage / L"data" / L"a.pack"), second.at(L"data/a.pack"));
    EXPECT_EQ(test::read_bytes(stage / L"data" / L"c.pack"), second.at(L"data/c.pack"));

    test::promote_announcement(day.origin.folder());
    // Counted after the preload, so the object requests made by that run stay out of the
    // comparison below.
    const std::size_t before = day.origin.requests().size();
    ASSERT_EQ(run_mode(day.patcher, L"--update-only"), 0u) << error_of(day.installation);
    // Zero transferred with the second client installed means that both packs came out of the
    // staging folder.
    EXPECT_EQ(test::result_of(day.installation), test::result_json(2, 0));
    test::expect_installed(day.installation, second);
    EXPECT_EQ(paths_after(day.origin, before), (std::vector<std::string>{"manifest.rpm", "manifest.sig"}));
    // An update empties the staging area once its files are in place, so preloads do not pile up
    // on the player's disk.
    EXPECT_TRUE(nothing_staged(day.installation));
}

TEST(PatchDay, GoLiveAfterAPartialPreloadFetchesOnlyWhatIsMissing) {
    PatchDay day;
    test::stage_release(day.client, day.origin.folder(), 2);
    ASSERT_EQ(run_mode(day.patcher, L"--preload-only"), 0u) << error_of(day.installation);
    // A preload cut short: one file never came, the other stopped half-way.
    const fs::path stage = stage_of(day.installation, day.announced_text());
    // The preload has ended by now, so the test can alter its files without another process
    // writing to them.
    fs::remove(stage / L"data" / L"a.pack");
    fs::resize_file(stage / L"data" / L"c.pack", 100000);

    test::promote_announcement(day.origin.folder());
    ASSERT_EQ(run_mode(day.patcher, L"--update-only"), 0u) << error_of(day.installation);
    // The removed a.pack is fetched whole, 310000 bytes. The cut c.pack keeps its first 100000 and
    // needs the other 150000, so the total is 460000 instead of 560000.
    EXPECT_EQ(test::result_of(day.installation), test::result_json(2, 310000u + 150000u));
    test::expect_installed(day.installation, second);
}

TEST(PatchDay, PreloadAgainResumesAndAPreloadWithoutAnnouncementRemovesStaleStages) {
    PatchDay day;
    test::stage_release(day.client, day.origin.folder(), 2);
    ASSERT_EQ(run_mode(day.patcher, L"--preload-only"), 0u) << error_of(day.installation);
    // Taken while next.rpm still exists: publishing release 3 removes it, and the folder's name
    // could no longer be worked out from it.
    const fs::path stage = stage_of(day.installation, day.announced_text());
    fs::resize_file(stage / L"data" / L"c.pack", 100000);
    ASSERT_EQ(run_mode(day.patcher, L"--preload-only"), 0u) << error_of(day.installation);
    // a.pack is complete in the staging folder and costs nothing; only the missing 250000 - 100000
    // bytes of c.pack are fetched.
    EXPECT_EQ(transferred_of(day.installation), 150000u);

    // The announcement withdrawn by a release that overtakes it: its staging folder goes.
    test::write_client(day.client, first);
    // One extra file makes release 3 differ from release 1, so the installation has something to
    // update to. Sequence 3 also passes the announced 2.
    test::write_bytes(day.client / L"data" / L"d.pack", "d");
    test::publish_release(day.client, day.origin.folder(), 3);
    EXPECT_FALSE(fs::exists(day.origin.folder() / L"next.rpm"));
    // The installation is still at release 1 while 3 is live, and a preload is refused until the
    // live release is installed. The update that follows lifts this.
    EXPECT_EQ(run_mode(day.patcher, L"--preload-only"), 1u);
    EXPECT_EQ(error_of(day.installation), "Prechargement impossible : installer d'abord la release en ligne");
    ASSERT_EQ(run_mode(day.patcher, L"--update-only"), 0u) << error_of(day.installation);
    ASSERT_EQ(run_mode(day.patcher, L"--preload-only"), 0u) << error_of(day.installation);
    // With nothing announced the preload still succeeds and reports sequence 0, which tells this
    // outcome apart from a preloaded release.
    EXPECT_EQ(test::result_of(day.installation), test::result_json(0, 0));
    EXPECT_FALSE(fs::exists(stage));
}

// Uses the scripted server instead of nginx because the test has to catch the preload in the
// middle of a file, which needs a download of known slowness.
TEST(PatchDay, APreloadGivesWayToAnUpdateThatResumesWhatItStaged) {
    test::TempDir dir;
    const fs::path installation = dir / L"game";
    // At 16384 bytes every 20 ms the server needs 123 chunks, about 2.4 s, for this file: time
    // enough to see its first bytes staged and start the update while the rest is on its way.
    const std::string big = testing_blocks::noise(2000000, 9);
    const std::string first_text =
        "VALMORINE\t1\nRELEASE\t1\tr1\tSaison_1\t6\nFILE\tmetin2client.exe\t6\t" + sha256_hex("client") + "\n";
    const std::string next_text = "VALMORINE\t1\nRELEASE\t2\tr2\tSaison_2\t6\nFILE\tdata/big.bin\t2000000\t" +
                                  sha256_hex(big) + "\nFILE\tmetin2client.exe\t6\t" + sha256_hex("client") + "\n";
    // The object trickles in, so that the update starts while the preload is fetching it.
    test::ScriptedServer server(R"({"/manifest.rpm": [{"body_file": "manifest.rpm"}],
        "/manifest.sig": [{"body_file": "manifest.sig"}], "/next.rpm": [{"body_file": "next.rpm"}],
        "/next.sig": [{"body_file": "next.sig"}],
        "/objects/)" + sha256_hex(big) + R"(": [{"body_file": "big.bin", "ranges": true, "chunk_size": 16384,
                                                 "chunk_delay_ms": 20}]})");
    // Publishing the same text under both names gives an announcement and a live release with one
    // manifest hash, and so one staging folder. The update can then pick up the preload's bytes.
    const auto publish = [&](const std::wstring& name, const std::string& text) {
        test::write_bytes(server.folder() / (name + L".rpm"), text);
        test::write_bytes(server.folder() / (name + L".sig"), test::sign_with_test_key(text));
    };
    publish(L"manifest", first_text);
    publish(L"next", next_text);
    test::write_bytes(server.folder() / L"big.bin", big);
    test::write_bytes(installation / L"metin2client.exe", "client");
    // Records release 1 as installed, matching the live manifest; without it the preload would be
    // refused for not having the live release.
    test::write_bytes(installation / L".valmorine" / L"installed.rpm",
                      signed_state_bytes(parse_manifest(first_text), test::sign_with_test_key(first_text)));
    test::write_bytes(installation / L"valmorine.ini", "url=" + server.url("/") + "\ndevelopment=1\n");
    const fs::path patcher = test::install_patcher(installation);

    // Started without waiting, unlike run_mode, so that the update can run beside it.
    test::ChildProcess preload(patcher, L"--preload-only");
    const fs::path staged = stage_of(installation, next_text) / L"data" / L"big.bin";
    // Until the first bytes are staged, or the preload ended without them.
    const auto started = [&] {
        std::error_code error;
        // The overload with an error code is needed because the file does not exist at first. On
        // an error file_size returns the largest value, so the size counts only after the error
        // has been ruled out.
        const std::uintmax_t size = fs::file_size(staged, error);
        return !error && size > 0;
    };
    while (!started()) {
        // The 20 ms wait paces the loop and also notices a preload that has ended. In that case
        // the test fails with the preload's message instead of looping for a file that will not
        // come.
        ASSERT_NE(WaitForSingleObject(preload.handle(), 20), WAIT_OBJECT_0) << "the preload ended: " << error_of(installation);
    }
    // Go-live while the preload runs: the live pair becomes the announced one.
    publish(L"manifest", next_text);
    ASSERT_EQ(run_mode(patcher, L"--update-only"), 0u) << error_of(installation);
    // Waiting for the preload to end comes before reading its message, which it writes on its way
    // out.
    EXPECT_EQ(preload.wait(), 1u);
    EXPECT_EQ(error_of(installation), "Prechargement interrompu : une mise a jour commence");
    EXPECT_EQ(test::result_of(installation).rfind("{\"sequence\":2,", 0), 0u);
    // What the preload had staged was resumed, not fetched again.
    EXPECT_LT(transferred_of(installation), big.size());
    EXPECT_EQ(test::read_bytes(installation / L"data" / L"big.bin"), big);
}

// The name becomes part of the test's name, so it may hold only letters and digits. The refusal is
// the message without the "Annonce refusee : " prefix, which the test adds.
struct RefusedAnnouncement {
    const char* name;
    // Replaces the announcement of release 3 (live: release 2) with a refused one.
    void (*spoil)(const fs::path& publication);
    const char* refusal;
};

void PrintTo(const RefusedAnnouncement& refused, std::ostream* out) { *out << refused.name; }

class PatchDayRefusal : public testing::TestWithParam<RefusedAnnouncement> {};

// Checks both readers of an announcement: a player's preload must fail and name the reason, while
// the test channel must ignore the bad announcement and still install the live release.
TEST_P(PatchDayRefusal, NothingIsStagedAndTheTestChannelKeepsTheLiveRelease) {
    PatchDay day;
    test::publish_release(day.client, day.origin.folder(), 2);
    ASSERT_EQ(run_mode(day.patcher, L"--update-only"), 0u) << error_of(day.installation);
    // Makes the announced content differ from the live one, so a tester that wrongly took release
    // 3 would hold "changed" in c.pack and fail the last check.
    test::write_bytes(day.client / L"data" / L"c.pack", "changed");
    test::stage_release(day.client, day.origin.folder(), 3);
    GetParam().spoil(day.origin.folder());

    EXPECT_EQ(run_mode(day.patcher, L"--preload-only"), 1u);
    EXPECT_EQ(error_of(day.installation), std::string("Annonce refusee : ") + GetParam().refusal);
    EXPECT_TRUE(nothing_staged(day.installation));

    const fs::path tester = day.tester_installation();
    ASSERT_EQ(run_mode(day.tester_patcher, L"--update-only"), 0u) << error_of(tester);
    EXPECT_EQ(test::result_of(tester).rfind("{\"sequence\":2,", 0), 0u);
    test::expect_installed(tester, second);
}

// The three announcements fail at different checks, signature, sequence and patcher version, and
// the rest of each pair stays valid so that no other check can answer first.
INSTANTIATE_TEST_SUITE_P(
    Announcements, PatchDayRefusal,
    testing::Values(
        RefusedAnnouncement{"SignedWithAnotherKey",
                            [](const fs::path& publication) {
                                const std::string text = test::read_bytes(publication / L"next.rpm");
                                // The signature does cover this text, but it was made with a key
                                // the patcher does not accept.
                                test::write_bytes(publication / L"next.sig", test::sign_with_other_key(text));
                            },
                            "Signature du manifeste invalide"},
        RefusedAnnouncement{"LowerSequence",
                            [](const fs::path& publication) {
                                // Release 1 as signed: a valid pair below the live sequence.
                                test::write_bytes(publication / L"next.rpm",
                                                  test::read_bytes(publication / L"releases" / L"1.rpm"));
                                test::write_bytes(publication / L"next.sig",
                                                  test::read_bytes(publication / L"releases" / L"1.sig"));
                            },
                            "Retour a une ancienne publication refuse"},
        RefusedAnnouncement{"ForANewerPatcher",
                            [](const fs::path& publication) {
                                std::string text = test::read_bytes(publication / L"next.rpm");
                                const std::size_t release_end = text.find('\n', text.find("RELEASE"));
                                // The RELEASE line ends with the minimum version, so the character
                                // just before its newline is that number: a line ending in 6
                                // becomes one ending in 7. This works while the version has a
                                // single digit.
                                text.replace(release_end - 1, 1, "7");  // the minimum patcher version
                                test::write_bytes(publication / L"next.rpm", text);
                                // Signed again because the text changed; with the old signature
                                // the run would stop at verification and not reach the version
                                // check.
                                test::write_bytes(publication / L"next.sig", test::sign_with_test_key(text));
                            },
                            "Mise a jour du patcher requise"}),
    [](const testing::TestParamInfo<RefusedAnnouncement>& refused) { return std::string(refused.param.name); });

TEST(PatchDay, RollbackThenANormalUpdate) {
    PatchDay day;
    test::stage_release(day.client, day.origin.folder(), 2);
    test::promote_announcement(day.origin.folder());
    ASSERT_EQ(run_mode(day.patcher, L"--update-only"), 0u) << error_of(day.installation);
    test::expect_installed(day.installation, second);

    // The old content comes back under a new sequence, 3, and not as release 1: a patcher that has
    // installed 2 refuses a lower sequence.
    test::roll_back_publication(day.origin.folder());
    ASSERT_EQ(run_mode(day.patcher, L"--update-only"), 0u) << error_of(day.installation);
    EXPECT_EQ(test::result_of(day.installation).rfind("{\"sequence\":3,", 0), 0u);
    // Release 1 had no c.pack, so the rollback must also delete the file that release 2 added.
    test::expect_installed(day.installation, first, {L"data/c.pack"});
    const std::string installed = test::read_bytes(day.installation / L".valmorine" / L"installed.rpm");
    // The tabs on both sides make this match the whole name field in the recorded manifest, not a
    // part of a longer name.
    EXPECT_NE(installed.find("\tSaison_1-retour\t"), std::string::npos);

    test::write_client(day.client, second);
    test::write_bytes(day.client / L"data" / L"b.pack", "fixed");
    test::publish_release(day.client, day.origin.folder(), 4);
    ASSERT_EQ(run_mode(day.patcher, L"--update-only"), 0u) << error_of(day.installation);
    EXPECT_EQ(test::result_of(day.installation).rfind("{\"sequence\":4,", 0), 0u);
    // Release 4 is the second client with only b.pack replaced, so a.pack and c.pack must return
    // to their release 2 bytes after the rollback.
    test::ClientFiles fixed = second;
    fixed[L"data/b.pack"] = "fixed";
    test::expect_installed(day.installation, fixed);
}

}  // namespace
}  // namespace valmorine
