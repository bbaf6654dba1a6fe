// The native tool run as the operator runs it, as its own process: each refusal with its exit
// code, its stream and the option it names; the choices that must be asked for by name.
#include <fcntl.h>
#include <spawn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "builder_fixture.h"
#include "formats/manifest.h"
#include "pe_fixture.h"
#include "trust/sha256.h"

extern char** environ;

namespace valmorine::builder {
namespace {
using namespace test;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the real program with `arguments`; "{client}", "{pub}", "{root}", "{key}" and
// "{public}" stand for the workspace's folders and the test key's files and text.
Outcome run_tool(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& names,
                 const fs::path& root) {
    std::vector<std::string> words = {VALMORINE_BUILDER_PROGRAM};
    for (std::string word : arguments) {
        for (const auto& [name, value] : names) {
            for (std::size_t at = word.find(name); at != std::string::npos; at = word.find(name)) {
                word.replace(at, name.size(), value);
            }
        }
        words.push_back(word);
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string out_file = (root / "tool.out").string();
    const std::string err_file = (root / "tool.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    Outcome outcome;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = slurp(out_file);
    outcome.err = slurp(err_file);
    return outcome;
}

class CommandLine : public Workspace {
protected:
    void SetUp() override {
        Workspace::SetUp();
        put(client() / "metin2client.exe", "engine");
        publish(1);
        put(root_ / "v7.exe", patcher_pe(7, test_public_key()));
        put(root_ / "v8.exe", patcher_pe(8, test_public_key()));
        put(root_ / "other.exe", patcher_pe(8, other_key()));
        put(root_ / "other9.exe", patcher_pe(9, other_key()));
        put(root_ / "launcher.txt", "VALMORINE-CONTENT\t1\nNEWS\tBonjour\n");
        fs::create_directories(root_ / "empty");
    }
    static std::string other_key() { return slurp(source + "/tests/trust/vectors/other-public.hex").substr(0, 128); }
    Outcome run(const std::vector<std::string>& arguments) {
        return run_tool(arguments,
                        {{"{client}", client().string()},
                         {"{pub}", publication().string()},
                         {"{root}", root_.string()},
                         {"{key}", source + "/tests/keys/test-private.pem"},
                         {"{public}", test_public_key()},
                         {"{other}", other_key()},
                         {"{otherkey}", source + "/tests/trust/vectors/other-private.pem"}},
                        root_);
    }
};

struct Case {
    const char* name;
    std::vector<std::vector<std::string>> before;  // commands that must succeed first, in order
    std::vector<std::string> arguments;
    int code;
    const char* stream;  // "out" or "err"
    const char* text;    // found in that stream
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CommandLineCase : public CommandLine, public testing::WithParamInterface<Case> {};

TEST_P(CommandLineCase, ExitsAndSaysWhatToDo) {
    const Case& c = GetParam();
    for (const std::vector<std::string>& step : c.before) {
        const Outcome done = run(step);
        ASSERT_EQ(done.code, 0) << done.out << done.err;
    }
    const std::string manifest = slurp(publication() / "manifest.rpm");
    const std::string self = slurp(publication() / "self.rpm");
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.code, c.code) << outcome.out << outcome.err;
    const std::string& text = std::string(c.stream) == "out" ? outcome.out : outcome.err;
    EXPECT_NE(text.find(c.text), std::string::npos) << "out: " << outcome.out << "\nerr: " << outcome.err;
    if (c.code != 0) {
        EXPECT_EQ(slurp(publication() / "manifest.rpm"), manifest);
        EXPECT_EQ(slurp(publication() / "self.rpm"), self);
    }
}

const std::vector<std::string> release2 = {
    "release", "--client",     "{client}", "--publication", "{pub}", "--private-key",         "{key}", "--sequence",
    "2",       "--release-id", "r2",       "--label",       "L",     "--min-patcher-version", "1"};

std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& extra) {
    base.insert(base.end(), extra.begin(), extra.end());
    return base;
}

const std::vector<std::string> release2_under_other_key = {"release",    "--client",
                                                           "{client}",   "--publication",
                                                           "{pub}",      "--private-key",
                                                           "{otherkey}", "--sequence",
                                                           "2",          "--release-id",
                                                           "r2",         "--label",
                                                           "L",          "--min-patcher-version",
                                                           "1",          "--allow-test-key-for-tests"};

const std::vector<std::string> rotation_to_other = {
    "self",          "--executable", "{root}/other.exe",           "--publication",     "{pub}",
    "--private-key", "{key}",        "--allow-test-key-for-tests", "--new-trusted-key", "{other}"};

// release2 with another minimum patcher version.
std::vector<std::string> release2_needing(std::uint32_t version, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = release2;
    arguments.back() = std::to_string(version);
    return with(arguments, extra);
}

const std::vector<std::string> self7 = {"self",  "--executable",  "{root}/v7.exe", "--publication",
                                        "{pub}", "--private-key", "{key}",         "--allow-test-key-for-tests"};

INSTANTIATE_TEST_SUITE_P(
    Builder, CommandLineCase,
    testing::Values(
        // The public test key, and the option that allows it.
        Case{"ReleaseWithTheTestKey", {}, release2, 1, "err", "Cle de test du depot refusee (--private-key)"},
        Case{"ReleaseWithTheTestKeyForTests",
             {},
             with(release2, {"--allow-test-key-for-tests"}),
             0,
             "out",
             "Publication 2 (r2)"},
        Case{"SelfWithTheTestKey",
             {},
             {"self", "--executable", "{root}/v7.exe", "--publication", "{pub}", "--private-key", "{key}"},
             1,
             "err",
             "Cle de test du depot refusee"},
        Case{"ContentOnATestKeyPublication",
             {},
             {"content", "--launcher", "{root}/launcher.txt", "--publication", "{pub}"},
             1,
             "err",
             "(manifest.sig de --publication)"},
        Case{"ExportConfigOfTheTestKey",
             {},
             {"export-config", "--output", "{root}/v.ini", "--url", "https://patch.example.org/", "--public-key",
              "{public}"},
             1,
             "err",
             "Cle de test du depot refusee (--public-key)"},
        // Command-line conventions.
        Case{"Version", {}, {"--version"}, 0, "out", "valmorine-builder "},
        Case{"RepeatedOption",
             {},
             with(release2, {"--sequence", "3"}),
             2,
             "err",
             "option donnee deux fois : --sequence"},
        Case{"VerifyWithAMalformedKey",
             {},
             {"verify", "--publication", "{pub}", "--public-key", "abc"},
             2,
             "err",
             "--public-key : Cle publique P-256 requise"},
        Case{"PruneDryRunTakesNoValue",
             {},
             {"prune", "--publication", "{pub}", "--public-key", "{public}", "--dry-run", "1"},
             2,
             "err",
             "option inconnue : 1"},
        Case{"ContentWithoutAPublication",
             {},
             {"content", "--launcher", "{root}/launcher.txt", "--publication", "{root}/empty",
              "--allow-test-key-for-tests"},
             1,
             "err",
             "aucune publication ici (manifest.rpm absent)"},
        Case{"SelfWithoutAPublication",
             {},
             {"self", "--executable", "{root}/v7.exe", "--publication", "{root}/empty", "--private-key", "{key}",
              "--allow-test-key-for-tests"},
             1,
             "err",
             "/empty : aucune publication ici"},
        Case{"ExportConfigWithABadUrl",
             {},
             {"export-config", "--output", "{root}/v.ini", "--url", "htp://", "--public-key", "{other}"},
             1,
             "err",
             "--url \"htp://\" refuse"},
        Case{"ExportConfigWithABadWebsite",
             {},
             {"export-config", "--output", "{root}/v.ini", "--url", "https://patch.example.org/", "--website",
              "http://example.org/", "--public-key", "{other}"},
             1,
             "err",
             "--website \"http://example.org/\""},
        Case{
            "PublicationInsideTheClient",
            {},
            {"release", "--client", "{client}", "--publication", "{client}/pub", "--private-key", "{key}", "--sequence",
             "2", "--release-id", "r2", "--label", "L", "--min-patcher-version", "1", "--allow-test-key-for-tests"},
            2,
            "err",
            "la publication est dans le dossier client"},
        Case{"ClientInsideThePublication",
             {},
             {"release", "--client", "{pub}/objects", "--publication", "{pub}", "--private-key", "{key}", "--sequence",
              "2", "--release-id", "r2", "--label", "L", "--min-patcher-version", "1", "--allow-test-key-for-tests"},
             2,
             "err",
             "le dossier client est dans la publication"},
        // Versions move forward, and every patcher that could update keeps reaching the update.
        Case{"SelfDefaultMinimumLetsEveryPatcherIn", {}, self7, 0, "out", "SELF\t7\t1\t"},
        Case{"SelfSameVersionAgain",
             {self7},
             self7,
             1,
             "err",
             "Version 7 pas plus recente que le patcher publie (version 7)"},
        Case{"SelfSameVersionAgainByName", {self7}, with(self7, {"--republish-not-newer"}), 0, "out", "SELF\t7\t1\t"},
        Case{"SelfRaisedMinimum",
             {self7},
             {"self", "--executable", "{root}/v8.exe", "--publication", "{pub}", "--private-key", "{key}",
              "--allow-test-key-for-tests", "--min-version", "7"},
             1,
             "err",
             "--min-version 7 exclurait les patchers de version 1 a 6"},
        Case{"SelfRaisedMinimumByName",
             {self7},
             {"self", "--executable", "{root}/v8.exe", "--publication", "{pub}", "--private-key", "{key}",
              "--allow-test-key-for-tests", "--min-version", "7", "--lock-out-older-patchers"},
             0,
             "err",
             "Attention (--lock-out-older-patchers) : les patchers de version inferieure a 7"},
        // A release no published patcher may install is refused unless named.
        Case{"ReleaseAboveThePublishedPatcher",
             {self7},
             release2_needing(8, {"--allow-test-key-for-tests"}),
             1,
             "err",
             "--min-patcher-version 8 depasse la version du patcher publie (self.rpm, version 7) : chaque joueur "
             "resterait a \"Mise a jour du patcher requise\" sans rien a installer. Publier d'abord un patcher de "
             "version 8 ou plus (valmorine-builder self) ; pour publier quand meme : --lock-out-older-patchers"},
        Case{"ReleaseAboveThePublishedPatcherByName",
             {self7},
             release2_needing(8, {"--allow-test-key-for-tests", "--lock-out-older-patchers"}),
             0,
             "err",
             "Attention (--lock-out-older-patchers) : aucun patcher publie (version 7) ne peut installer cette "
             "publication"},
        Case{"ReleaseAtThePublishedPatcher", {self7}, release2_needing(7, {"--allow-test-key-for-tests"}), 0, "out",
             "Publication 2 (r2)"},
        Case{"SelfMinimumKeptFromThePublishedOne", {}, with(self7, {"--min-version", "1"}), 0, "out", "SELF\t7\t1\t"},
        // A key rotation is named, and only the key named.
        Case{"SelfTrustingAnotherKey",
             {},
             {"self", "--executable", "{root}/other.exe", "--publication", "{pub}", "--private-key", "{key}",
              "--allow-test-key-for-tests"},
             1,
             "err",
             "pour un changement de cle voulu : --new-trusted-key"},
        Case{"SelfRotationToTheNamedKey",
             {},
             {"self", "--executable", "{root}/other.exe", "--publication", "{pub}", "--private-key", "{key}",
              "--allow-test-key-for-tests", "--new-trusted-key", "{other}"},
             0,
             "out",
             "SELF\t8\t1\t"},
        Case{"SelfRotationToAnotherKey",
             {},
             {"self", "--executable", "{root}/v8.exe", "--publication", "{pub}", "--private-key", "{key}",
              "--allow-test-key-for-tests", "--new-trusted-key", "{other}"},
             1,
             "err",
             "Cle de confiance differente de --new-trusted-key"},
        // The first release under the new key names the old one, once a patcher trusting the
        // new key is published.
        Case{"ReleaseUnderTheNewKeyNamingNoOldKey",
             {rotation_to_other},
             release2_under_other_key,
             1,
             "err",
             "apres un changement de cle, --previous-public-key"},
        Case{"ReleaseUnderTheNewKeyBeforeItsPatcher",
             {},
             with(release2_under_other_key, {"--previous-public-key", "{public}"}),
             1,
             "err",
             "--previous-public-key : le patcher publie (self.rpm) ne fait pas confiance a la cle de --private-key"},
        Case{"ReleaseUnderTheNewKeyAfterItsPatcher",
             {rotation_to_other},
             with(release2_under_other_key, {"--previous-public-key", "{public}"}),
             0,
             "out",
             "Publication 2 (r2)"},
        // A dry run says what would happen and writes nothing.
        Case{"ReleaseDryRun",
             {},
             with(release2, {"--allow-test-key-for-tests", "--dry-run"}),
             0,
             "out",
             "reutilise metin2client.exe"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Signed with the new key: a release, and the patcher of version 9 that trusts it.
const std::vector<std::string> release2_under_new_key =
    with(release2_under_other_key, {"--previous-public-key", "{public}"});
const std::vector<std::string> release3_under_new_key = {"release",    "--client",
                                                         "{client}",   "--publication",
                                                         "{pub}",      "--private-key",
                                                         "{otherkey}", "--sequence",
                                                         "3",          "--release-id",
                                                         "r3",         "--label",
                                                         "L",          "--min-patcher-version",
                                                         "1"};
const std::vector<std::string> self9_under_new_key = {"self",  "--executable",  "{root}/other9.exe", "--publication",
                                                      "{pub}", "--private-key", "{otherkey}"};
const std::vector<std::string> verify_new_key = {"verify", "--publication", "{pub}", "--public-key", "{other}"};
const std::vector<std::string> prune_new_key = {"prune", "--publication", "{pub}", "--public-key", "{other}"};
const std::vector<std::string> naming_old_key = {"--previous-public-key", "{public}"};

// The operator's steps after a key change, in every order the guide allows: each works only while
// the players of both keys can still follow.
INSTANTIATE_TEST_SUITE_P(
    KeyChange, CommandLineCase,
    testing::Values(
        // The first patcher signed with the new key keeps the version rules of the live one.
        Case{"SelfUnderTheNewKeyNamingNoOldKey",
             {rotation_to_other, release2_under_new_key},
             self9_under_new_key,
             1,
             "err",
             "apres un changement de cle, --previous-public-key <ancienne cle>"},
        Case{"SelfUnderTheNewKeyNamingTheOldKey",
             {rotation_to_other, release2_under_new_key},
             with(self9_under_new_key, naming_old_key),
             0,
             "err",
             "les patchers qui ne font confiance qu'a elle (avant la version 8) ne peuvent plus se mettre a "
             "jour"},
        Case{"SelfUnderTheNewKeyBeforeTheFirstReleaseOfIt",
             {rotation_to_other},
             with(self9_under_new_key, naming_old_key),
             0,
             "out",
             "SELF\t9\t1\t"},
        Case{"SelfUnderTheNewKeyNotNewer",
             {rotation_to_other, release2_under_new_key},
             {"self", "--executable", "{root}/other.exe", "--publication", "{pub}", "--private-key", "{otherkey}",
              "--previous-public-key", "{public}"},
             1,
             "err",
             "Version 8 pas plus recente que le patcher publie (version 8)"},
        Case{"SelfUnderTheNewKeyRaisedMinimum",
             {rotation_to_other, release2_under_new_key},
             with(self9_under_new_key, {"--previous-public-key", "{public}", "--min-version", "8"}),
             1,
             "err",
             "--min-version 8 exclurait les patchers de version 1 a 7"},
        Case{"SelfUnderTheNewKeyWhileTheLivePatcherTrustsTheOld",
             {self7},
             with(self9_under_new_key, naming_old_key),
             1,
             "err",
             "--previous-public-key : le patcher publie (self.rpm) ne fait pas confiance a la cle de "
             "--private-key"},
        Case{"ReleaseUnderTheNewKeyAfterItsSecondPatcher",
             {rotation_to_other, with(self9_under_new_key, naming_old_key)},
             release2_under_new_key,
             0,
             "out",
             "Publication 2 (r2)"},
        // What verify says of each state of the change.
        Case{"VerifyWithTheNewKeyOnly",
             {rotation_to_other, release2_under_new_key},
             verify_new_key,
             1,
             "out",
             "self.rpm : Signature de mise a jour executable invalide (apres un changement de cle, "
             "--previous-public-key <ancienne cle>)"},
        Case{"VerifyNamingTheOldKey",
             {rotation_to_other, release2_under_new_key},
             with(verify_new_key, naming_old_key),
             0,
             "out",
             "Publication valide"},
        Case{"VerifyWithTheOldKeyAfterTheFirstReleaseOfTheNew",
             {rotation_to_other, release2_under_new_key},
             {"verify", "--publication", "{pub}", "--public-key", "{public}"},
             1,
             "out",
             "manifest.rpm : Signature du manifeste invalide avec cette cle"},
        Case{"VerifyBeforeTheFirstReleaseOfTheNewKey",
             {rotation_to_other},
             with(verify_new_key, naming_old_key),
             1,
             "out",
             "manifest.rpm : signe avec --previous-public-key, l'ancienne cle : les patchers qui font "
             "confiance a la nouvelle ne l'installent pas"},
        Case{"VerifyNamingAnOldKeyWhosePatcherTrustsNoNewKey",
             {self7},
             with(verify_new_key, naming_old_key),
             1,
             "out",
             "self.rpm : --previous-public-key : le patcher publie (self.rpm) ne fait pas confiance a la cle "
             "de --public-key"},
        Case{"VerifyOnceEverythingIsUnderTheNewKey",
             {rotation_to_other, release2_under_new_key, with(self9_under_new_key, naming_old_key)},
             verify_new_key,
             0,
             "out",
             "Publication valide"},
        // Pruning keeps the live patcher and the previous release signed with the old key.
        Case{"PruneWithTheNewKeyOnly",
             {rotation_to_other, release2_under_new_key},
             prune_new_key,
             1,
             "err",
             "self.rpm : Signature de mise a jour executable invalide (rien n'est supprime)"},
        Case{"PruneNamingTheOldKey",
             {rotation_to_other, release2_under_new_key},
             with(prune_new_key, naming_old_key),
             0,
             "out",
             "Publications gardees : 2 (en ligne) 1 (precedente)"},
        // Nothing else changes: content is not signed, later releases name no old key.
        Case{"ContentAfterTheKeyChange",
             {rotation_to_other, release2_under_new_key},
             {"content", "--launcher", "{root}/launcher.txt", "--publication", "{pub}"},
             0,
             "out",
             "launcher.txt publie"},
        Case{"SecondReleaseUnderTheNewKey",
             {rotation_to_other, release2_under_new_key, with(self9_under_new_key, naming_old_key)},
             release3_under_new_key,
             0,
             "out",
             "Publication 3 (r3)"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(CommandLine, DryRunWritesNothing) {
    put(client() / "data/new.bin", "new");
    const Outcome outcome = run(with(release2, {"--allow-test-key-for-tests", "--dry-run"}));
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("publie   data/new.bin"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("1 objets a ecrire (3 octets), 1 objets reutilises, 0 suppressions"), std::string::npos)
        << outcome.out;
    EXPECT_FALSE(fs::exists(publication() / "objects" / sha256_hex("new")));
    EXPECT_EQ(parse_manifest(slurp(publication() / "manifest.rpm")).sequence, 1u);
    // Not a terminal: no progress line.
    EXPECT_EQ(outcome.err.find("Lecture et empreintes"), std::string::npos);
}

TEST_F(CommandLine, VerifyWarnsOfMinimumsThatStrandPlayers) {
    ASSERT_EQ(run(self7).code, 0);
    put(client() / "metin2client.exe", "engine 2");
    ASSERT_EQ(
        run({"release", "--client", "{client}", "--publication", "{pub}", "--private-key", "{key}", "--sequence", "2",
             "--release-id", "r2", "--label", "L", "--min-patcher-version", "99", "--allow-test-key-for-tests",
             "--lock-out-older-patchers"})
            .code,
        0);
    const Outcome outcome = run({"verify", "--publication", "{pub}", "--public-key", "{public}"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_NE(outcome.out.find("la publication exige un patcher de version 99 (--min-patcher-version) mais le "
                               "patcher publie (self.rpm) est en version 7"),
              std::string::npos)
        << outcome.out;
    ASSERT_EQ(run({"self", "--executable", "{root}/v8.exe", "--publication", "{pub}", "--private-key", "{key}",
                   "--allow-test-key-for-tests", "--min-version", "8", "--lock-out-older-patchers"})
                  .code,
              0);
    put(client() / "metin2client.exe", "engine 3");
    ASSERT_EQ(
        run({"release", "--client", "{client}", "--publication", "{pub}", "--private-key", "{key}", "--sequence", "3",
             "--release-id", "r3", "--label", "L", "--min-patcher-version", "6", "--allow-test-key-for-tests"})
            .code,
        0);
    const Outcome locked_out = run({"verify", "--publication", "{pub}", "--public-key", "{public}"});
    EXPECT_NE(locked_out.out.find("self.rpm exige la version 8 pour mettre le patcher a jour, mais la publication "
                                  "admet les patchers depuis la version 6 : ceux de version 6 a 7"),
              std::string::npos)
        << locked_out.out;
}

}  // namespace
}  // namespace valmorine::builder
