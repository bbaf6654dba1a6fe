// The real executable installs releases end to end: publications made by the publishing
// tool, served by nginx or by the misbehaving test server.
#include <gtest/gtest.h>

#include <map>

#include "doubles/scripted_server.h"
#include "installation_checks.h"
#include "support/lock_holder.h"
#include "support/nginx_origin.h"
#include "support/patcher_runner.h"
#include "support/publisher.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

using test::expect_installed;
using test::NginxInstallation;
using test::result_json;
using test::result_of;
using test::write_client;
using Files = test::ClientFiles;

// Four runs share one installation, each starting from what the previous one left: a first
// install, a run with nothing to do, an update and a repair. The expected transferred figure of
// each run is the summed size of the files it had to fetch, so a file downloaded without need
// fails the test even when the installed bytes are right.
TEST(HeadlessInstall, InstallsUpdatesAndRepairsFromNginx) {
    NginxInstallation setup;
    // These names bind to the members of NginxInstallation by position, not by name, so reordering
    // that struct's members would change what each one refers to here.
    const auto& [dir, origin, installation, client, patcher] = setup;

    const Files first = {{L"metin2client.exe", "client one"},
                         {L"data/a.txt", test::patterned_bytes(300000)},
                         {L"data/old.txt", "old"},
                         {L"data/sub/b.bin", test::patterned_bytes(70000)}};
    write_client(client, first);
    test::publish_release(client, origin.folder(), 1);

    test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
    ASSERT_EQ(run.exit_code, 0u) << test::read_bytes(installation / L".valmorine" / L"operation-error.txt");
    expect_installed(installation, first);
    // The count covers file contents alone: 10 for "client one", 3 for "old" and the two patterned
    // files make 370013. The manifest and its signature are fetched too but add nothing.
    EXPECT_EQ(result_of(installation), result_json(1, 10 + 300000 + 3 + 70000));

    // Nothing changed: only the manifest and its signature are fetched.
    const std::size_t before = origin.requests().size();
    run = test::run_patcher(patcher, L"--update-only");
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(result_of(installation), result_json(1, 0));
    // The total is compared with the count taken just before this run, since nginx's log also
    // holds the requests of the first install.
    EXPECT_EQ(origin.requests().size(), before + 2);

    // A new release changes, adds and removes files; its deletions are computed by the tool.
    const Files second = {{L"metin2client.exe", "client two!"},
                          {L"data/a.txt", test::patterned_bytes(300000)},
                          {L"data/sub/b.bin", test::patterned_bytes(70000)},
                          {L"data/new/c.txt", "added"}};
    write_client(client, second);
    test::publish_release(client, origin.folder(), 2);
    run = test::run_patcher(patcher, L"--update-only");
    ASSERT_EQ(run.exit_code, 0u) << test::read_bytes(installation / L".valmorine" / L"operation-error.txt");
    expect_installed(installation, second, {L"data/old.txt"});
    // The client executable (11 bytes) and c.txt (5 bytes) give 16. The two patterned files have
    // the same bytes in both releases, so they must not be counted.
    EXPECT_EQ(result_of(installation), result_json(2, 11 + 5));

    // A damaged file is repaired by downloading that file alone.
    std::string damaged = second.at(L"data/a.txt");
    // Flipping one bit keeps the size at 300000, so comparing sizes with the manifest would not
    // reveal the damage; the content has to be checked.
    damaged[12345] = static_cast<char>(damaged[12345] ^ 0x20);
    test::write_bytes(installation / L"data" / L"a.txt", damaged);
    run = test::run_patcher(patcher, L"--update-only");
    ASSERT_EQ(run.exit_code, 0u);
    expect_installed(installation, second);
    // The sequence stays at 2 because no new release was published, and the transfer is the full
    // 300000 bytes although a single byte differed.
    EXPECT_EQ(result_of(installation), result_json(2, 300000));
    EXPECT_FALSE(fs::exists(installation / L".valmorine" / L"transaction"));
}

// A path that turns from a file into a folder takes two releases: the deletion, then the new
// layout (the tool refuses the change in one). The patcher installs both in turn.
TEST(HeadlessInstall, FileBecomesFolderThroughTwoReleases) {
    NginxInstallation setup;
    const auto& [dir, origin, installation, client, patcher] = setup;
    const Files steps[] = {{{L"metin2client.exe", "client"}, {L"maps", "maps as one file"}},
                           {{L"metin2client.exe", "client"}},
                           {{L"metin2client.exe", "client"}, {L"maps/town.map", "town"}}};
    // The patcher runs after every publication, so no release is skipped: index 0 installs release
    // 1 with the file, index 1 release 2 without it, index 2 release 3 with the folder.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        write_client(client, steps[i]);
        test::publish_release(client, origin.folder(), i + 1);
        const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
        ASSERT_EQ(run.exit_code, 0u) << i << ": "
                                     << test::read_bytes(installation / L".valmorine" / L"operation-error.txt");
        expect_installed(installation, steps[i]);
        // rfind with position 0 tests for a prefix. The comma closes the number, so sequence 1
        // would not match 10, and the transferred figure that follows is left unchecked.
        EXPECT_EQ(result_of(installation).rfind("{\"sequence\":" + std::to_string(i + 1) + ",", 0), 0u);
    }
    EXPECT_TRUE(fs::is_directory(installation / L"maps"));
}

// An installation that skipped the release deleting a file takes the release that puts a folder
// there: the unchanged file is moved out of the way, whatever the letter case of its name
// (Windows names compare without case).
TEST(HeadlessInstall, SkippedDeletionOfAFileThatBecameAFolder) {
    // The first spelling matches the folder of release 3 exactly. The second differs in case, so a
    // byte-by-byte comparison of paths would miss that the old file occupies the folder's place.
    for (const wchar_t* file : {L"data/x", L"data/X"}) {
        SCOPED_TRACE(fs::path(file).string());
        NginxInstallation setup;
        const auto& [dir, origin, installation, client, patcher] = setup;
        const Files first = {{L"metin2client.exe", "client"}, {file, "x as one file"}};
        const Files third = {{L"metin2client.exe", "client"}, {L"data/x/y", "y inside the new folder"}};
        write_client(client, first);
        test::publish_release(client, origin.folder(), 1);
        test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
        ASSERT_EQ(run.exit_code, 0u) << test::read_bytes(installation / L".valmorine" / L"operation-error.txt");

        // Release 2 deletes the file; this installation never runs while it is live.
        write_client(client, {{L"metin2client.exe", "client"}});
        // Release 2 still has to go through the tool, which refuses to turn a file into a folder
        // in a single release. Release 3 then replaces it in the same origin folder before the
        // patcher runs again.
        test::publish_release(client, origin.folder(), 2);
        write_client(client, third);
        test::publish_release(client, origin.folder(), 3);

        run = test::run_patcher(patcher, L"--update-only");
        ASSERT_EQ(run.exit_code, 0u) << test::read_bytes(installation / L".valmorine" / L"operation-error.txt");
        expect_installed(installation, third);
        EXPECT_TRUE(fs::is_directory(installation / L"data/x"));
        // The installation goes from release 1 straight to 3, so the deletion announced by release
        // 2 has to be worked out from what is installed.
        EXPECT_EQ(result_of(installation).rfind("{\"sequence\":3,", 0), 0u);
        EXPECT_FALSE(fs::exists(installation / L".valmorine" / L"transaction"));
    }
}

// A release of two files served by the scripted server, whose object answers are the test's.
class MisbehavingServer : public testing::Test {
public:
    // Writes and signs a manifest for release 5 by hand, then starts a server for it. The argument
    // is pasted inside a JSON array, so several answers separated by commas are given to
    // successive requests for the big object, and the last one serves any further request. Call it
    // before object_requests(), which dereferences the server.
    void serve(const std::string& big_object_response) {
        const std::string text = "VALMORINE\t1\nRELEASE\t5\tr5\tSaison_5\t6\nFILE\tmetin2client.exe\t6\t" +
                                 sha256_hex("client") + "\nFILE\tdata/big.bin\t" + std::to_string(big.size()) + "\t" +
                                 sha256_hex(big) + "\n";
        // Each call builds a new server, so its request record starts empty and a test that calls
        // serve() repeatedly counts the requests of each case separately.
        server = std::make_unique<test::ScriptedServer>(
            R"({"/manifest.rpm": [{"body_file": "manifest.rpm"}], "/manifest.sig": [{"body_file": "manifest.sig"}],
                "/objects/)" +
            sha256_hex("client") + R"(": [{"body": "client"}],
                "/objects/)" +
            sha256_hex(big) + R"(": [)" + big_object_response + "]}");
        // The files can be written only now because the folder belongs to the server just created.
        // No patcher has been started yet, so nothing asks for them earlier.
        test::write_bytes(server->folder() / L"manifest.rpm", text);
        // The signature covers the exact text written above; changing either one without the other
        // would make the patcher fail before it reaches the object answers under test.
        test::write_bytes(server->folder() / L"manifest.sig", test::sign_with_test_key(text));
        test::write_bytes(server->folder() / L"big.bin", big);
        test::write_bytes(server->folder() / L"big-plus-one.bin", big + "x");
        // The address is known only once the server exists, so the configuration is rewritten on
        // every call and replaces the url of an earlier server.
        test::write_bytes(installation / L"valmorine.ini", "url=" + server->url("/") + "\ndevelopment=1\n");
    }

    std::vector<test::RecordedRequest> object_requests() const {
        std::vector<test::RecordedRequest> found;
        for (const auto& request : server->requests()) {
            if (request.path == "/objects/" + sha256_hex(big)) found.push_back(request);
        }
        return found;
    }

    std::string operation_error() const {
        return test::read_bytes(installation / L".valmorine" / L"operation-error.txt");
    }

    // Members initialise in declaration order and each of these three uses the one before it: the
    // folder, the game directory inside it, then the patcher placed there.
    test::TempDir dir;
    fs::path installation = dir / L"game";
    fs::path patcher = test::install_patcher(installation);
    // The size is 1052897 bytes, large enough for the tests to interrupt a transfer part-way, at
    // 300000 bytes for example.
    std::string big = test::patterned_bytes(1048576 + 4321);
    std::unique_ptr<test::ScriptedServer> server;
};

// Each case gives the same bad answer to every attempt. The patcher tries three times, then exits
// with 1 and leaves the last reason in the error file.
TEST_F(MisbehavingServer, RefusedObjectAnswersLeaveNothingInstalled) {
    struct Case {
        std::string name;
        std::string response;
        std::string message;
        std::size_t attempts;
    };
    // The first two cases send the same 1052898 bytes, one more than the manifest allows. Without
    // an announced length the excess shows up only while reading; with one, the header alone is
    // enough to refuse the answer.
    const std::vector<Case> cases = {
        {"one byte too many", R"({"body_file": "big-plus-one.bin", "content_length": false})",
         "Objet plus grand que le manifeste", 3},
        {"announced length of the wrong size", R"({"body_file": "big-plus-one.bin"})", "Taille HTTP incompatible", 3},
        {"compressed encoding", R"({"body_file": "big.bin", "encoding": "gzip", "content_length": false})",
         "Transformation HTTP interdite", 3},
        {"503 every time", R"({"status": 503})", "Objet indisponible ou statut HTTP invalide", 3},
        {"redirect", R"({"status": 302, "redirect": "/elsewhere"})", "Objet indisponible ou statut HTTP invalide", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the state of the previous case, including its staged download and its error
        // message. A leftover partial file could turn the next request into a resume, and an old
        // message could be taken for the new one.
        fs::remove_all(installation / L".valmorine");
        serve(c.response);
        const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_EQ(operation_error(), c.message);
        EXPECT_EQ(object_requests().size(), c.attempts);
        EXPECT_FALSE(fs::exists(installation / L"data" / L"big.bin"));
        // Without installed.rpm and result.json, neither the patcher nor a script reading its
        // results can take the failed release for an installed one.
        EXPECT_FALSE(fs::exists(installation / L".valmorine" / L"installed.rpm"));
        EXPECT_FALSE(fs::exists(installation / L".valmorine" / L"result.json"));
    }
}

TEST_F(MisbehavingServer, ResetInTheMiddleIsResumedByTheNextAttempt) {
    // The first answer breaks off after 300000 bytes and the second honours ranges, so a single
    // retry within the same run completes the file.
    serve(
        R"({"body_file": "big.bin", "drop": "mid_body", "drop_after": 300000}, {"body_file": "big.bin", "ranges": true})");
    const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
    ASSERT_EQ(run.exit_code, 0u) << operation_error();
    EXPECT_EQ(test::read_bytes(installation / L"data" / L"big.bin"), big);
    const auto requests = object_requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto range = requests[1].values("Range");
    ASSERT_EQ(range.size(), 1u);
    // A range from 0 would mean that the kept bytes were thrown away. The exact offset is left
    // open, since it depends on how much had been stored when the connection dropped.
    EXPECT_NE(range[0], "bytes=0-");
}

TEST_F(MisbehavingServer, WholeObjectAnsweringARangeStartsTheFileOver) {
    serve(R"({"body_file": "big.bin", "drop": "mid_body", "drop_after": 300000}, {"body_file": "big.bin"})");
    const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
    ASSERT_EQ(run.exit_code, 0u) << operation_error();
    // If the whole body were appended to the part already kept, the file would come out too long,
    // so this comparison proves that writing restarted at the beginning.
    EXPECT_EQ(test::read_bytes(installation / L"data" / L"big.bin"), big);
    const auto requests = object_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].values("Range").size(), 1u);  // asked for the rest, got all of it
}

TEST_F(MisbehavingServer, RunningGameDefersTheUpdateWithExitCodeTwo) {
    serve(R"({"body_file": "big.bin"})");
    // Stands in for a running game by holding the installation's shared lock until the end of the
    // test.
    test::LockHolder game(L"shared", installation);
    const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(operation_error(),
              "Mise a jour differee : fermez toutes les sessions de jeu de cette installation. "
              "Le patcher reessaiera automatiquement.");
    EXPECT_FALSE(fs::exists(installation / L".valmorine" / L"result.json"));
    EXPECT_FALSE(fs::exists(installation / L"data" / L"big.bin"));
    // The update is put off before any download of the big object, so waiting for the game to
    // close costs no transfer of it.
    EXPECT_TRUE(object_requests().empty());
}

// An unattended script reads the exit code: a result file that cannot be written changes
// neither it nor brings up an error box.
TEST_F(MisbehavingServer, UnwritableErrorFileKeepsTheExitCodeAndShowsNoBox) {
    serve(R"({"status": 404})");
    // A folder bearing the error file's name makes it impossible to open that path for writing.
    fs::create_directories(installation / L".valmorine" / L"operation-error.txt");
    {
        // The inner block releases the lock before the next run. Otherwise that run would be
        // deferred with 2 as well and would not get as far as the 404.
        test::LockHolder game(L"shared", installation);
        const test::PatcherRun deferred = test::run_patcher(patcher, L"--update-only");
        EXPECT_EQ(deferred.exit_code, 2u);
        EXPECT_TRUE(deferred.box_texts.empty());
    }
    const test::PatcherRun failed = test::run_patcher(patcher, L"--update-only");
    EXPECT_EQ(failed.exit_code, 1u);
    EXPECT_TRUE(failed.box_texts.empty());
    EXPECT_TRUE(fs::is_directory(installation / L".valmorine" / L"operation-error.txt"));
}

TEST_F(MisbehavingServer, CurrentInstallationIsConfirmedWhileAGameRuns) {
    serve(R"({"body_file": "big.bin"})");
    ASSERT_EQ(test::run_patcher(patcher, L"--update-only").exit_code, 0u) << operation_error();
    test::LockHolder game(L"shared", installation);
    const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
    // The lock matters only when files must be replaced: with release 5 already in place the run
    // succeeds instead of returning 2.
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(test::read_bytes(installation / L".valmorine" / L"result.json"),
              "{\"sequence\":5,\"transferred\":0,\"complete\":true}");
    // The one request comes from the first run, made before the lock was taken.
    EXPECT_EQ(object_requests().size(), 1u);
}

TEST_F(MisbehavingServer, WrongContentRangeOnResumeIsRefused) {
    // The second answer has status 206 but describes bytes 0 to 2 of a 3-byte file, which matches
    // neither the offset asked for nor the 1052897 bytes of the manifest. Accepting it on status
    // alone would write "xyz" into the middle of the file.
    serve(R"({"body_file": "big.bin", "drop": "mid_body", "drop_after": 300000},
             {"status": 206, "body": "xyz", "headers": [["Content-Range", "bytes 0-2/3"]]})");
    const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(operation_error(), "Content-Range invalide pour reprise");
    EXPECT_FALSE(fs::exists(installation / L".valmorine" / L"installed.rpm"));
}

TEST_F(MisbehavingServer, KilledDownloadResumesWithARangeAndKeepsCompleteFiles) {
    // In chunks of 65536 the object takes 17 writes, about 2.5 seconds at 150 ms each. The loop
    // below waits for 4 chunks, or 262144 bytes, which leaves well over a second to kill the
    // process before the download ends.
    serve(R"({"body_file": "big.bin", "ranges": true, "chunk_size": 65536, "chunk_delay_ms": 150})");
    {
        test::ChildProcess first(patcher, L"--update-only", installation);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool partial = false;
        while (!partial && std::chrono::steady_clock::now() < deadline) {
            // The staging folder is named after the release: look for the partial file in it.
            std::error_code ignored;
            // The error code overloads keep the walk from throwing while the patcher is still
            // creating the folder or changing its contents; a folder that does not exist yet
            // simply yields no entries.
            for (auto it = fs::recursive_directory_iterator(installation / L".valmorine" / L"stage", ignored);
                 it != fs::recursive_directory_iterator(); it.increment(ignored)) {
                if (it->path().filename() == L"big.bin" && it->file_size(ignored) >= 4 * 65536) partial = true;
            }
            Sleep(20);
        }
        ASSERT_TRUE(partial) << "the download never got under way";
        first.kill();  // the process dies in the middle of the transfer
    }
    // Confirms that the killed run made a single request, so the second one examined below belongs
    // to the new process.
    ASSERT_EQ(object_requests().size(), 1u);

    const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
    ASSERT_EQ(run.exit_code, 0u) << operation_error();
    EXPECT_EQ(test::read_bytes(installation / L"data" / L"big.bin"), big);
    EXPECT_EQ(test::read_bytes(installation / L"metin2client.exe"), "client");

    // The complete small file was not fetched again; the big one resumed where it stopped.
    std::size_t client_requests = 0;
    for (const auto& request : server->requests()) {
        if (request.path == "/objects/" + sha256_hex("client")) ++client_requests;
    }
    // The count spans both runs: the client file was fetched before the kill and then taken from
    // what the first process had left.
    EXPECT_EQ(client_requests, 1u);
    const auto requests = object_requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto range = requests[1].values("Range");
    ASSERT_EQ(range.size(), 1u);
    EXPECT_NE(range[0].find("bytes="), std::string::npos);
    EXPECT_NE(range[0], "bytes=0-");
}

}  // namespace
}  // namespace valmorine
