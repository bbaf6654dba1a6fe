// The real executable's headless update against the scripted update server: what it decides
// and what it leaves in the state folder.
#include <gtest/gtest.h>

#include "doubles/scripted_server.h"
#include "formats/signed_release.h"
#include "support/patcher_runner.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

// Runs the real patcher headless against a scripted HTTP server and judges it by its exit code,
// its message boxes and the two outcome files in .valmorine, result.json and operation-error.txt.
// This helper builds manifests over the same two small files, so two releases differ only in
// sequence, names and minimum patcher version. The fixture ties one folder, one server and one
// patcher together: a test records release 42 as installed, publishes a manifest with a signature,
// writes the configuration, then runs. The folder outlives a run, so later runs in a test meet the
// state left by earlier ones.
std::string release_text(std::uint64_t sequence, std::uint32_t min_version = 6) {
    return "VALMORINE\t1\nRELEASE\t" + std::to_string(sequence) + "\tr" + std::to_string(sequence) + "\tSaison_" +
           std::to_string(sequence) + "\t" + std::to_string(min_version) + "\nFILE\tmetin2client.exe\t6\t" +
           sha256_hex("client") + "\nFILE\tdata/a.txt\t5\t" + sha256_hex("alpha") + "\n";
}

// An installation with the patcher, its configuration and the files of release 42.
class HeadlessUpdate : public testing::Test {
public:
    // Writes by hand what an update to release 42 would leave: the two files with the bytes
    // release_text hashes, and the recorded state. That record is the only place where sequence 42
    // stands when a test publishes 41, so the refusal of an older release rests on it.
    void install_release_42() {
        test::write_bytes(dir / L"metin2client.exe", "client");
        test::write_bytes(dir / L"data" / L"a.txt", "alpha");
        const std::string text = release_text(42);
        const std::string signature = test::sign_with_test_key(text);
        test::write_bytes(dir / L".valmorine" / L"installed.rpm", signed_state_bytes(parse_manifest(text), signature));
    }

    // Serves the manifest and signature as files the test may change before running.
    void publish(const std::string& text, const std::string& signature) {
        // The pair is written as given, with no check that the signature belongs to the text; the
        // refusal tests rely on this to publish mismatched pairs.
        test::write_bytes(server.folder() / L"manifest.rpm", text);
        test::write_bytes(server.folder() / L"manifest.sig", signature);
    }

    // With development off, even the test server's plain HTTP address is refused, so tests that
    // expect an answer from it keep the default.
    void configure(const std::string& url, bool development = true) {
        test::write_bytes(dir / L"valmorine.ini",
                          "[connection]\r\nurl=" + url + "\r\ndevelopment=" + (development ? "1" : "0") + "\r\n");
    }

    // Release 42 installed, published and configured: the installation already matches.
    void current_release_42() {
        install_release_42();
        const std::string text = release_text(42);
        publish(text, test::sign_with_test_key(text));
        configure(server.url("/"));
    }

    std::string operation_error() { return test::read_bytes(dir / L".valmorine" / L"operation-error.txt"); }
    bool has_result() { return fs::exists(dir / L".valmorine" / L"result.json"); }

    // Members are built in declaration order, and the patcher is installed into this folder, so
    // the folder must be declared before it.
    test::TempDir dir;
    // The body_file names are relative to the server's folder, where publish() writes. A path with
    // a single answer gives it again to later requests, which the tests with several runs need.
    test::ScriptedServer server{
        R"({"/manifest.rpm": [{"body_file": "manifest.rpm"}],
            "/manifest.sig": [{"body_file": "manifest.sig"}]})"};
    fs::path patcher = test::install_patcher(dir.path());
};

// The published sequence equals the recorded one and both files match their hashes, so the run
// succeeds without asking for an object; the script has no answer for one either.
TEST_F(HeadlessUpdate, MatchingInstallationWritesTheResultAndExitsZero) {
    current_release_42();

    const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_TRUE(run.box_texts.empty());
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"result.json"),
              "{\"sequence\":42,\"transferred\":0,\"complete\":true}");
    EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"operation-error.txt"));

    // Exactly two requests, the manifest before its signature: a third would mean the patcher
    // fetched something it already had.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/manifest.rpm");
    EXPECT_EQ(requests[1].path, "/manifest.sig");
    EXPECT_EQ(requests[0].values("User-Agent"), std::vector<std::string>{"ValmorinePatcher/1"});
}

TEST_F(HeadlessUpdate, RefusedReleasesEndWithTheirMessage) {
    struct Case {
        std::string name;
        std::function<void(HeadlessUpdate&)> prepare;
        std::string message;
    };
    // Each case changes one thing from a working setup, so its message names the check that
    // stopped the run. The two signature lengths around 64 bytes fail differently: 65 bytes exceed
    // the size limit on the download, while 63 pass it and fail verification. The refused origin
    // keeps development=1, which shows that the setting does not open plain HTTP to just any
    // address.
    const std::vector<Case> cases = {
        {"bad signature",
         [](HeadlessUpdate& t) {
             // Both halves are well formed and signed with the accepted key, but the signature
             // covers release 43 and the text is release 44, so only verification can tell them
             // apart.
             std::string signature = test::sign_with_test_key(release_text(43));
             t.publish(release_text(44), signature);
         },
         "Signature du manifeste invalide"},
        {"65-byte signature",
         [](HeadlessUpdate& t) { t.publish(release_text(43), test::sign_with_test_key(release_text(43)) + "x"); },
         "Metadata trop grande"},
        {"63-byte signature",
         [](HeadlessUpdate& t) {
             t.publish(release_text(43), test::sign_with_test_key(release_text(43)).substr(0, 63));
         },
         "Signature du manifeste invalide"},
        {"older sequence",
         [](HeadlessUpdate& t) { t.publish(release_text(41), test::sign_with_test_key(release_text(41))); },
         "Retour a une ancienne publication refuse"},
        {"patcher too old",
         [](HeadlessUpdate& t) { t.publish(release_text(43, 7), test::sign_with_test_key(release_text(43, 7))); },
         "Mise a jour du patcher requise"},
        {"missing manifest", [](HeadlessUpdate& t) { t.configure(t.server.url("/nothing/")); },
         "Serveur de mises a jour : HTTP 404"},
        {"refused origin", [](HeadlessUpdate& t) { t.configure("http://192.168.1.10:8787/"); },
         "Seule une origine HTTPS approuvee est autorisee"},
        {"plain HTTP outside development", [](HeadlessUpdate& t) { t.configure(t.server.url("/"), false); },
         "Seule une origine HTTPS approuvee est autorisee"},
    };
    // Installed once for all the cases: a refused run must leave release 42 in place, and the
    // later cases start from it.
    install_release_42();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that publish nothing must not find the previous case's pair. On the first pass the
        // files do not exist yet, which fs::remove accepts without an error.
        fs::remove(server.folder() / L"manifest.rpm");
        fs::remove(server.folder() / L"manifest.sig");
        // The working address is restored before prepare(), because some cases overwrite it with
        // an address of their own; the other order would undo their change.
        configure(server.url("/"));
        c.prepare(*this);
        const test::PatcherRun run = test::run_patcher(patcher, L"--update-only");
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_TRUE(run.box_texts.empty());
        EXPECT_EQ(operation_error(), c.message);
        EXPECT_FALSE(has_result());
    }
}

// A server that holds the manifest back ends the run as a time-out, and the next run,
// against a server that answers, finds nothing held: locks, transaction, files.
TEST(HeadlessSlowServer, HeldManifestEndsTheRunAndReleasesEverything) {
    struct Case {
        const char* name;
        const char* held_response;
        const char* message;  // exact, or empty when only the prefix and a code are certain
    };
    const std::string manifest = release_text(42);
    // The trickle sends one byte every 200 ms, so the 211-byte manifest would take about 42 s, and
    // the patcher gives up first with WinHTTP's time-out code 12002. The silent case holds its
    // answer for 600000 ms, ten minutes.
    const Case cases[] = {
        {"trickle", R"({"body_file": "manifest.rpm", "chunk_size": 1, "chunk_delay_ms": 200})",
         "Erreur HTTPS/TLS: 12002"},
        {"silent", R"({"body_file": "manifest.rpm", "delay_ms": 600000})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and server for each case, so that the server's list of answers starts again
        // at the held one.
        test::TempDir dir;
        const fs::path patcher = test::install_patcher(dir.path());
        test::write_bytes(dir / L"metin2client.exe", "client");
        test::write_bytes(dir / L"data" / L"a.txt", "alpha");
        // The first request for the manifest gets the held answer and the next one a plain answer.
        // A run that asked again by itself would therefore succeed, and the exit code 1 expected
        // below would not hold.
        test::ScriptedServer server(
            std::string(R"({"/manifest.rpm": [)") + c.held_response +
            R"(, {"body_file": "manifest.rpm"}], "/manifest.sig": [{"body_file": "manifest.sig"}]})");
        test::write_bytes(server.folder() / L"manifest.rpm", manifest);
        test::write_bytes(server.folder() / L"manifest.sig", test::sign_with_test_key(manifest));
        test::write_bytes(dir / L"valmorine.ini", "url=" + server.url("/") + "\ndevelopment=1\n");

        const test::PatcherRun held = test::run_patcher(patcher, L"--update-only");
        EXPECT_EQ(held.exit_code, 1u);
        EXPECT_TRUE(held.box_texts.empty());
        const std::string failure = test::read_bytes(dir / L".valmorine" / L"operation-error.txt");
        if (*c.message != '\0') {
            EXPECT_EQ(failure, c.message);
        } else {
            // rfind with position 0 can match only at the start, so this tests the prefix and
            // leaves the code after it open.
            EXPECT_EQ(failure.rfind("Erreur HTTPS/TLS: ", 0), 0u) << failure;
        }

        // Same folder and same server: this run takes the second answer in the list, and the
        // installed files match, so it has nothing to transfer.
        const test::PatcherRun next = test::run_patcher(patcher, L"--update-only");
        EXPECT_EQ(next.exit_code, 0u);
        EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"result.json"),
                  "{\"sequence\":42,\"transferred\":0,\"complete\":true}");
    }
}

// A script reads the files of the run it started: a failure after a success leaves no
// result, a success after a failure no error.
TEST_F(HeadlessUpdate, EachRunLeavesItsOwnOutcomeOnly) {
    current_release_42();
    ASSERT_EQ(test::run_patcher(patcher, L"--update-only").exit_code, 0u);
    ASSERT_TRUE(has_result());

    // A signature made for another sequence: the run fails at verification, after a success that
    // had left a result file.
    publish(release_text(43), test::sign_with_test_key(release_text(44)));
    EXPECT_EQ(test::run_patcher(patcher, L"--update-only").exit_code, 1u);
    EXPECT_EQ(operation_error(), "Signature du manifeste invalide");
    EXPECT_FALSE(has_result());

    // Going back to 42 is accepted only because the refused release 43 was not recorded: the
    // installed sequence is still 42, so this is not an older release.
    publish(release_text(42), test::sign_with_test_key(release_text(42)));
    EXPECT_EQ(test::run_patcher(patcher, L"--update-only").exit_code, 0u);
    EXPECT_TRUE(has_result());
    EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"operation-error.txt"));
}

// This mode updates first and launches afterwards, so a failed launch leaves both outcome files,
// unlike a failed --update-only run, which leaves no result.
TEST_F(HeadlessUpdate, StartupValidationWritesTheResultBeforeItsLaunch) {
    current_release_42();

    const test::PatcherRun run = test::run_patcher(patcher, L"--validate-game-startup");
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_TRUE(has_result());
    // This release lacks the client's start-up set: the launch refuses it after the result.
    EXPECT_EQ(operation_error(), "Publication incomplete : moteur natif, DLL V1 et pack/Index requis");
}

}  // namespace
}  // namespace valmorine
