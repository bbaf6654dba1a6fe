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
#include "doubles/mini_json.h"
#include "formats/manifest.h"
#include "pe_fixture.h"
#include "trust/hex.h"
#include "trust/sha256.h"

// Starts the builder program as a child process and judges it by its exit code, its captured
// stdout and stderr, and the files it leaves in the publication. The CommandLine fixture prepares
// a workspace holding release 1 and some sample patchers, and its run() turns lists of words with
// placeholders into real command lines through run_tool(). A table of Case rows feeds one
// parameterized test in two groups, general rules first and key changes second; the single tests
// after them follow longer series of commands, file contents and JSON. Commands of one test share
// one publication, so sequence numbers and patcher versions carry over and their order matters.
extern char** environ;

namespace valmorine::builder {
namespace {
using namespace test;

// What one run of the program left behind. It is returned even when the process could not start,
// so the caller's own expectation on the code fails and can print whatever was captured.
struct Outcome {
    // Stays at -1 when the process could not be started or was ended by a signal. A normal exit
    // gives 0 to 255, so -1 cannot be mistaken for a code the program chose.
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the real program with `arguments`; "{client}", "{pub}", "{root}", "{key}" and
// "{public}" stand for the workspace's folders and the test key's files and text.
Outcome run_tool(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& names,
                 const fs::path& root) {
    // The program's path comes from a macro set by the build. As first word it becomes argv[0] and
    // also the file posix_spawn opens; posix_spawn, unlike posix_spawnp, does not search PATH, so
    // this has to be a usable path.
    std::vector<std::string> words = {VALMORINE_BUILDER_PROGRAM};
    // The word is taken by value, so the substitutions below change a copy. The command lists are
    // shared constants used by many tests and must keep their placeholders.
    for (std::string word : arguments) {
        for (const auto& [name, value] : names) {
            // The search starts again from the beginning after a replacement, which handles a
            // placeholder used twice in one word. A value must therefore not contain its own
            // placeholder, or the loop would not end. The closing brace is part of the name, so
            // "{pub}" does not match inside "{public}", nor "{other}" inside "{otherkey}".
            for (std::size_t at = word.find(name); at != std::string::npos; at = word.find(name)) {
                word.replace(at, name.size(), value);
            }
        }
        words.push_back(word);
    }
    // These pointers lead into the strings of words, so they are collected once that vector is
    // complete: a later push_back could move the strings and leave the pointers dangling. The
    // strings must also outlive the spawn call.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    // The argument array has no length of its own; the null pointer marks its end for the new
    // process.
    argv.push_back(nullptr);
    // Output goes to files and not to pipes, so a long output cannot fill a pipe and block the
    // child while the parent waits for it. It also means the program does not write to a terminal,
    // which the dry run test relies on when it expects no progress line.
    const std::string out_file = (root / "tool.out").string();
    const std::string err_file = (root / "tool.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opens happen in the child, on descriptors 1 and 2, before the program starts; the
    // parent's own streams are untouched. O_TRUNC matters because the commands of a test reuse the
    // same two files: without it, the tail of a longer earlier output would remain after a shorter
    // one.
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    Outcome outcome;
    // Returns 0 on success and an error number otherwise, without using errno. The child inherits
    // the test's environment through environ; with a failed spawn there is no child to wait for,
    // and the code keeps its -1.
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Waiting comes before the files are read, so both hold the complete output of the
        // finished process. It also reaps the child, which would otherwise stay behind as a
        // zombie.
        waitpid(child, &status, 0);
        // The exit code has a meaning only after a normal exit. A crash leaves -1, so it cannot
        // pass for an expected refusal with code 1 or 2.
        if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = slurp(out_file);
    outcome.err = slurp(err_file);
    return outcome;
}

// The workspace the commands run in. Google Test builds a new fixture object and calls SetUp for
// each test, so a table row cannot see releases published by another row.
class CommandLine : public Workspace {
protected:
    void SetUp() override {
        // The base part goes first, since the lines below write into the folders it provides.
        Workspace::SetUp();
        // Six bytes, and the one file of the client at this point. The status test counts on both:
        // it expects "1 fichiers, 6 octets" and a release reported as not playable because its
        // other startup files are absent.
        put(client() / "metin2client.exe", "engine");
        // Release 1 is made by the fixture and not through the command line, so tests start from a
        // live release under the test key and continue with sequence 2. No patcher is published
        // here: tests that need self.rpm run a self command first.
        publish(1);
        // Four sample patchers, differing in version and in the public key they trust: 7 and 8
        // trust the test key, the two "other" ones (8 and 9) trust the second key. They are just
        // files beside the publication until a self command publishes one.
        put(root_ / "v7.exe", patcher_pe(7, test_public_key()));
        put(root_ / "v8.exe", patcher_pe(8, test_public_key()));
        put(root_ / "other.exe", patcher_pe(8, other_key()));
        put(root_ / "other9.exe", patcher_pe(9, other_key()));
        // The size is checked later: the first line is 17 + 1 + 1 + 1 = 20 bytes and the second 4
        // + 1 + 7 + 1 = 13, which gives the 33 bytes announced by the dry run of content. Changing
        // this text means changing that number.
        put(root_ / "launcher.txt", "VALMORINE-CONTENT\t1\nNEWS\tBonjour\n");
        // A folder that exists but has no manifest.rpm, so the rows using it test an absent
        // publication and not a bad path.
        fs::create_directories(root_ / "empty");
        // The public key as hexadecimal text in a file, for the row that passes it where a private
        // key belongs. The program must recognise the mix-up and name it, not just report an
        // unreadable key.
        put(root_ / "public.hex", test_public_key() + "\n");
    }
    // Cutting at 128 characters drops whatever follows the key in the file, such as a line end,
    // which would otherwise become part of the command-line word. 128 hexadecimal digits are 64
    // bytes, the two 32-byte coordinates of a P-256 point.
    static std::string other_key() { return slurp(source + "/tests/trust/vectors/other-public.hex").substr(0, 128); }
    // Gives run_tool() the values of this workspace. Words without a placeholder pass through
    // unchanged, so a test can mix "{pub}" with a path it built itself, as the status test does
    // with its second folder.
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

// One row of the tables: set-up commands, the command under test and what it must answer. A
// nonzero code asks for more than the message, since the test then also checks that the signed
// documents did not change.
struct Case {
    // Used as the last part of the test's name, so it must be unique within its table and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<std::vector<std::string>> before;  // commands that must succeed first, in order
    std::vector<std::string> arguments;
    // The rows expect 0, 1 or 2. They use 2 for such things as a repeated option, a malformed
    // public key or folders placed inside one another, and 1 for such things as a refused key, an
    // absent publication or a version that is not newer.
    int code;
    const char* stream;  // "out" or "err"
    // Matched as a plain substring, so spelling, missing accents and tabs all count. The final tab
    // in "SELF\t7\t1\t" is useful: it makes the minimum exactly 1, where "SELF\t7\t1" would also
    // accept 10.
    const char* text;    // found in that stream
};

// Google Test finds this function through the namespace of Case, so it has to stay beside it.
// Failure reports then show the row's name as the parameter and not a dump of its contents.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Joins the prepared workspace with the current table row. Both tables instantiate this suite, so
// a change to its test applies to the general rows and to the key change rows.
class CommandLineCase : public CommandLine, public testing::WithParamInterface<Case> {};

// Runs the row's set-up commands, records the signed documents, then runs the command under test
// and compares code, message and, for a refusal, the documents.
TEST_P(CommandLineCase, ExitsAndSaysWhatToDo) {
    const Case& c = GetParam();
    for (const std::vector<std::string>& step : c.before) {
        const Outcome done = run(step);
        // A fatal check: if a set-up step fails, the publication is not in the state the row
        // describes and the final result would mean nothing. Both streams are printed because the
        // reason may be in either.
        ASSERT_EQ(done.code, 0) << done.out << done.err;
    }
    // Read after the set-up steps and before the command under test. Read any earlier, a row such
    // as SelfSameVersionAgain would count the patcher published by its own set-up as a change made
    // by the refused command.
    const std::string manifest = slurp(publication() / "manifest.rpm");
    const std::string self = slurp(publication() / "self.rpm");
    const Outcome outcome = run(c.arguments);
    // Not fatal, so a wrong code still lets the message and the documents be checked, and one run
    // shows everything that differs.
    EXPECT_EQ(outcome.code, c.code) << outcome.out << outcome.err;
    // A stream name other than "out" selects stderr. The message has to be on the named stream:
    // the right words on the wrong one fail the row.
    const std::string& text = std::string(c.stream) == "out" ? outcome.out : outcome.err;
    EXPECT_NE(text.find(c.text), std::string::npos) << "out: " << outcome.out << "\nerr: " << outcome.err;
    // A refusal must come before the live documents are touched: a command that wrote a new
    // manifest and then failed would have published something while reporting an error. Successful
    // commands are exempt, since replacing these files can be their purpose.
    if (c.code != 0) {
        EXPECT_EQ(slurp(publication() / "manifest.rpm"), manifest);
        EXPECT_EQ(slurp(publication() / "self.rpm"), self);
    }
}

// The basic command for release 2, signed with the test key but without the option that allows it,
// so on its own it is refused. The value of --min-patcher-version must remain the last word,
// because release2_needing() replaces the last word.
const std::vector<std::string> release2 = {
    "release", "--client",     "{client}", "--publication", "{pub}", "--private-key",         "{key}", "--sequence",
    "2",       "--release-id", "r2",       "--label",       "L",     "--min-patcher-version", "1"};

// The base is a copy, so the shared constant stays as it was. Extra words go at the end and
// nothing is merged: with(release2, {"--sequence", "3"}) holds --sequence twice, with 2 and then
// 3, and that is how the repeated option row gets its refusal with code 2.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& extra) {
    base.insert(base.end(), extra.begin(), extra.end());
    return base;
}

// Release 2 signed with the second key while release 1 is signed with the test key. It names no
// previous key, which is itself a refused case; rows that should go further add
// --previous-public-key with the test key.
const std::vector<std::string> release2_under_other_key = {"release",    "--client",
                                                           "{client}",   "--publication",
                                                           "{pub}",      "--private-key",
                                                           "{otherkey}", "--sequence",
                                                           "2",          "--release-id",
                                                           "r2",         "--label",
                                                           "L",          "--min-patcher-version",
                                                           "1",          "--allow-test-key-for-tests"};

// Publishes version 8, which trusts the second key, but signs the update with the test key. That
// is what makes the change possible: installed patchers trust the old key and can accept this
// update, and the patcher they receive then trusts the new one.
const std::vector<std::string> rotation_to_other = {
    "self",          "--executable", "{root}/other.exe",           "--publication",     "{pub}",
    "--private-key", "{key}",        "--allow-test-key-for-tests", "--new-trusted-key", "{other}"};

// release2 with another minimum patcher version.
std::vector<std::string> release2_needing(std::uint32_t version, const std::vector<std::string>& extra) {
    // Used around a published patcher of version 7. A minimum of 7 passes because that patcher may
    // install the release; 8 is refused because nothing published reaches it, unless
    // --lock-out-older-patchers is added, which turns the refusal into a warning on stderr with
    // exit code 0.
    std::vector<std::string> arguments = release2;
    // Replaces the value after --min-patcher-version, which is the last word of release2. It has
    // to happen before the extra options are appended, or it would overwrite one of those.
    arguments.back() = std::to_string(version);
    return with(arguments, extra);
}

// Publishes the version 7 patcher without a --min-version, so the minimum becomes 1 and the output
// has "SELF\t7\t1\t". As a set-up step it gives later commands a live patcher to compare with:
// version 7 again is refused, while version 8 with --min-version 7 is refused for shutting out
// versions 1 to 6.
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
        Case{"ExportConfigOfAnUnknownChannel",
             {},
             {"export-config", "--output", "{root}/v.ini", "--url", "https://patch.example.org/", "--public-key",
              "{other}", "--channel", "beta"},
             2,
             "err",
             "--channel attend live ou test"},
        Case{"PromoteWithoutAnnouncement",
             {},
             {"promote", "--publication", "{pub}", "--public-key", "{public}"},
             1,
             "err",
             "Aucune annonce a mettre en ligne (next.rpm absent) : publier d'abord avec release --stage"},
        Case{"RollbackWithTheTestKey",
             {with(release2, {"--allow-test-key-for-tests"})},
             {"rollback", "--publication", "{pub}", "--private-key", "{key}"},
             1,
             "err",
             "Cle de test du depot refusee"},
        Case{"StageThenPromote",
             {with(release2, {"--allow-test-key-for-tests", "--stage"})},
             {"promote", "--publication", "{pub}", "--public-key", "{public}"},
             0,
             "out",
             "Publication 2 (r2, L) en ligne"},
        // Command-line conventions.
        Case{"Version", {}, {"--version"}, 0, "out", "valmorine-builder "},
        Case{"PublicKeyGivenAsThePrivateKey",
             {},
             {"release", "--client", "{client}", "--publication", "{pub}", "--private-key", "{root}/public.hex",
              "--sequence", "2", "--release-id", "r2", "--label", "L", "--min-patcher-version", "1",
              "--allow-test-key-for-tests"},
             1,
             "err",
             "Cle publique donnee au lieu de la cle privee (128 caracteres hexadecimaux, comme keygen "
             "--public-key-file les ecrit) : donner le fichier PEM de la cle privee, celui de keygen --private-key : "
             "--private-key "},
        Case{"PruneKeepsAtLeastTheLiveRelease",
             {},
             {"prune", "--publication", "{pub}", "--public-key", "{public}", "--keep", "0"},
             2,
             "err",
             "--keep 0 : la publication en ligne est toujours gardee"},
        Case{"ExportConfigNeedsNoKey",
             {},
             {"export-config", "--output", "{root}/v.ini", "--url", "https://patch.example.org/"},
             0,
             "out",
             "valmorine.ini ecrit"},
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
// The next release once the change is complete: neither the old key nor the test key option is
// given, and its row expects success. It needs the set-up that has already put both the live
// release and the live patcher under the second key.
const std::vector<std::string> release3_under_new_key = {"release",    "--client",
                                                         "{client}",   "--publication",
                                                         "{pub}",      "--private-key",
                                                         "{otherkey}", "--sequence",
                                                         "3",          "--release-id",
                                                         "r3",         "--label",
                                                         "L",          "--min-patcher-version",
                                                         "1"};
// The first patcher update signed with the second key. Published alone it is refused, because the
// live self.rpm is still signed with the old key and cannot be verified without naming it. With
// the old key named, the usual rules apply against the live version 8 with minimum 1: version 9
// passes, version 8 again does not, and --min-version 8 would shut out versions 1 to 7.
const std::vector<std::string> self9_under_new_key = {"self",  "--executable",  "{root}/other9.exe", "--publication",
                                                      "{pub}", "--private-key", "{otherkey}"};
// Fails between the two steps of the change, when the manifest is under the second key but
// self.rpm still carries the old signature. Adding the old key makes that state valid, and once
// the version 9 patcher is published this shorter form is enough.
const std::vector<std::string> verify_new_key = {"verify", "--publication", "{pub}", "--public-key", "{other}"};
// Has no --keep, so its successful row shows the default: the live release 2 and the previous
// release 1 stay. Without the old key the command stops before deleting anything, since it cannot
// verify self.rpm and so cannot tell what that file still needs.
const std::vector<std::string> prune_new_key = {"prune", "--publication", "{pub}", "--public-key", "{other}"};
// Appended to commands under the second key to tell the program which earlier key may still have
// signed something. It holds the public key of the repository's test pair, the one that signed
// release 1.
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
             "self.rpm : Signature de mise a jour executable invalide (rien n'est supprime) ; apres un "
             "changement de cle, donner aussi --previous-public-key <ancienne cle>"},
        // Status during the key change names what the old key still signs, and when it is done.
        Case{"StatusDuringTheKeyChange",
             {rotation_to_other, release2_under_new_key},
             {"status", "--publication", "{pub}", "--public-key", "{other}", "--previous-public-key", "{public}"},
             0,
             "out",
             "(acceptee, signe encore : self.rpm)"},
        Case{"StatusAfterTheKeyChange",
             {rotation_to_other, release2_under_new_key, with(self9_under_new_key, naming_old_key)},
             {"status", "--publication", "{pub}", "--public-key", "{other}", "--previous-public-key", "{public}",
              "--json"},
             0,
             "out",
             "\"previous_key_signs\":[]"},
        Case{"StatusBeforeTheNewKeysFirstRelease",
             {rotation_to_other},
             {"status", "--publication", "{pub}", "--public-key", "{other}", "--previous-public-key", "{public}"},
             0,
             "out",
             "signee avec l'ancienne cle"},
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

// Checks the two sides of a dry run: the plan it prints is exact, and neither the new object nor a
// new manifest appears afterwards.
TEST_F(CommandLine, DryRunWritesNothing) {
    // Three bytes in a file release 1 does not have. The plan must therefore count one object to
    // write, of 3 bytes, and one reused, the unchanged metin2client.exe.
    put(client() / "data/new.bin", "new");
    const Outcome outcome = run(with(release2, {"--allow-test-key-for-tests", "--dry-run"}));
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("publie   data/new.bin"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("1 objets a ecrire (3 octets), 1 objets reutilises, 0 suppressions"), std::string::npos)
        << outcome.out;
    // Objects are stored under the SHA-256 of their content, so the name of the file that must not
    // exist can be computed from "new" alone.
    EXPECT_FALSE(fs::exists(publication() / "objects" / sha256_hex("new")));
    // The live manifest still parses as sequence 1, which shows that release 2 was planned but not
    // published.
    EXPECT_EQ(parse_manifest(slurp(publication() / "manifest.rpm")).sequence, 1u);
    // Not a terminal: no progress line.
    EXPECT_EQ(outcome.err.find("Lecture et empreintes"), std::string::npos);
}

// Builds two states in which a minimum leaves some players without a way forward, and expects
// verify to describe them. Both are reached with commands that succeed, so verify is the place
// where the operator can still notice them later.
TEST_F(CommandLine, VerifyWarnsOfMinimumsThatStrandPlayers) {
    // The version 7 patcher has to be live first, because the warnings come from comparing its
    // version and minimum with those of the release.
    ASSERT_EQ(run(self7).code, 0);
    put(client() / "metin2client.exe", "engine 2");
    // Minimum 99 is above the published version 7, so the release would be refused without
    // --lock-out-older-patchers.
    ASSERT_EQ(
        run({"release", "--client", "{client}", "--publication", "{pub}", "--private-key", "{key}", "--sequence", "2",
             "--release-id", "r2", "--label", "L", "--min-patcher-version", "99", "--allow-test-key-for-tests",
             "--lock-out-older-patchers"})
            .code,
        0);
    const Outcome outcome = run({"verify", "--publication", "{pub}", "--public-key", "{public}"});
    // The code stays 0: the publication is consistent and correctly signed, so this is a warning
    // and not a problem. A script that looks only at the exit code would not see it.
    EXPECT_EQ(outcome.code, 0);
    EXPECT_NE(outcome.out.find("la publication exige un patcher de version 99 (--min-patcher-version) mais le "
                               "patcher publie (self.rpm) est en version 7"),
              std::string::npos)
        << outcome.out;
    // Moves the gap to the other side. Version 8 with minimum 8 means patchers 1 to 7 can no
    // longer update themselves, which again has to be asked for by name.
    ASSERT_EQ(run({"self", "--executable", "{root}/v8.exe", "--publication", "{pub}", "--private-key", "{key}",
                   "--allow-test-key-for-tests", "--min-version", "8", "--lock-out-older-patchers"})
                  .code,
              0);
    put(client() / "metin2client.exe", "engine 3");
    // No lock-out option is needed here, since the published version 8 satisfies a minimum of 6.
    // The gap lies between the two minimums: patchers 6 and 7 are admitted by the release but
    // cannot take the update to 8, so the warning names exactly 6 to 7.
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

// The number --version prints is the tree's, read from the one file both builds take it from.
TEST_F(CommandLine, VersionIsTheNumberOfTheTree) {
    const std::string cmake = slurp(source + "/cmake/patcher_version.cmake");
    const std::string marker = "set(_valmorine_version_in_file ";
    const std::size_t at = cmake.find(marker);
    // Without this fatal check, a renamed variable would leave at equal to npos and the next line
    // would cut a meaningless piece of the file.
    ASSERT_NE(at, std::string::npos);
    // Takes the text between the marker and the next closing parenthesis. The marker has 31
    // characters, so with the marker at 100 and the parenthesis at 133 the number is 133 - 100 -
    // 31 = 2 characters long.
    const std::string number = cmake.substr(at + marker.size(), cmake.find(')', at) - at - marker.size());
    // rfind with position 0 can match only at the very start, so this is a test for a prefix. The
    // space and parenthesis after the number prevent a longer number from matching.
    EXPECT_EQ(run({"--version"}).out.rfind("valmorine-builder " + number + " (", 0), 0u);
}

// Puts a live release, a patcher and a staged release in one publication, then reads the same
// state as text and as JSON. It ends with what pruning must keep and what status says under a key
// that signed none of it.
TEST_F(CommandLine, StatusTellsTheLiveReleaseThePatcherTheStagedReleaseAndTheStore) {
    // Published before the staged release because the text and JSON below expect version 7 with
    // minimum 1 as the live patcher.
    ASSERT_EQ(run(self7).code, 0);
    // A staged release: the signed pair of release 2, made in another folder, as next.rpm.
    put(client() / "data/next.bin", "next");
    const fs::path elsewhere = root_ / "elsewhere";
    // A release into a separate folder gives a properly signed manifest for sequence 2 without
    // replacing the live one. The label "Saison-2" differs from the live label, so the output
    // shows which release each line speaks of.
    ASSERT_EQ(run({"release", "--client", "{client}", "--publication", elsewhere.string(), "--private-key", "{key}",
                   "--sequence", "2", "--release-id", "r2", "--label", "Saison-2", "--min-patcher-version", "7",
                   "--allow-test-key-for-tests"})
                  .code,
              0);
    fs::copy_file(elsewhere / "manifest.rpm", publication() / "next.rpm");
    fs::copy_file(elsewhere / "manifest.sig", publication() / "next.sig");
    // Only the new file's object has to be copied. The staged release also contains
    // metin2client.exe, but its content is that of release 1, so the publication already holds
    // that object under the same hash.
    fs::copy_file(elsewhere / "objects" / sha256_hex("next"), publication() / "objects" / sha256_hex("next"));

    const Outcome text = run({"status", "--publication", "{pub}", "--public-key", "{public}"});
    ASSERT_EQ(text.code, 0) << text.err;
    // The fingerprint is the hash of the decoded key bytes. Hashing the hexadecimal text would
    // give another value, which would also change with the case of the letters.
    const std::string fingerprint = sha256_hex(hex_decode(test_public_key()));
    // The expected pieces are searched one by one, so the parts between them that vary, such as
    // the time of writing and the patcher's size, stay out of the test. The 3 objects are the
    // client file, the version 7 patcher and the staged file.
    for (const std::string& line :
         {"  Cle          : empreinte SHA-256 " + fingerprint + "\n",
          std::string("  En ligne     : publication 1 (r1, Label), ecrite le 20"),
          std::string("1 fichiers, 6 octets, 0 suppressions, patcher minimum 1\n"),
          std::string("INJOUABLE, fichiers de demarrage absents : python22.dll granny2.dll"),
          std::string("  Patcher      : version 7, minimum 1, "), std::string(" octets, fait confiance a cette cle\n"),
          std::string("  En attente   : publication 2 (r2, Saison-2), ecrite le "),
          std::string("  Objets       : 3 objets, ")}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\nin:\n" << text.out;
    }

    const Outcome json = run({"status", "--publication", "{pub}", "--public-key", "{public}", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    // Parsing the output also proves that stdout holds a JSON document and not the text form.
    const valmorine::test::JsonValue status = valmorine::test::parse_json(json.out);
    EXPECT_EQ(status.at("key_fingerprint").string, fingerprint);
    EXPECT_EQ(status.at("live").at("sequence").number, 1);
    EXPECT_EQ(status.at("live").at("release_id").string, "r1");
    // The release can be valid and still not playable: signatures and objects are in order, but
    // the client folder held just one of the startup files.
    EXPECT_FALSE(status.at("live").at("playable").boolean);
    EXPECT_EQ(status.at("live").at("missing_startup_files").array.size(), 6u);
    // Checks the length and not the value, so the test does not depend on when the release was
    // written.
    EXPECT_EQ(status.at("live").at("date").string.size(), 20u);
    EXPECT_EQ(status.at("patcher").at("version").number, 7);
    EXPECT_EQ(status.at("patcher").at("min_version").number, 1);
    EXPECT_EQ(status.at("patcher").at("trusted_key_fingerprint").string, fingerprint);
    EXPECT_EQ(status.at("staged").at("sequence").number, 2);
    EXPECT_EQ(status.at("staged").at("label").string, "Saison-2");
    EXPECT_EQ(status.at("staged").at("min_patcher_version").number, 7);
    // No --previous-public-key was given, so the field is present with a null value. Readers of
    // the JSON can count on finding it in either case.
    EXPECT_EQ(status.at("previous_key_fingerprint").kind, valmorine::test::JsonValue::Kind::null);
    EXPECT_EQ(status.at("objects").at("count").number, 3);
    // Adds up the real file sizes, so the reported total must agree with the disk and not merely
    // with what the manifests claim.
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(publication() / "objects")) bytes += entry.file_size();
    // The parser stores numbers as double, hence the cast. Whole numbers up to 2^53 are exact in a
    // double, far above the total here.
    EXPECT_EQ(status.at("objects").at("bytes").number, static_cast<double>(bytes));

    // Pruning keeps what the staged release needs.
    ASSERT_EQ(run({"prune", "--publication", "{pub}", "--public-key", "{public}"}).code, 0);
    // The live release does not refer to this object. It survives because next.rpm does; deleting
    // it would leave an announcement whose files are gone at the moment of promotion.
    EXPECT_TRUE(fs::exists(publication() / "objects" / sha256_hex("next")));

    // With another key the signed documents are not taken for true, and status says so.
    const Outcome other = run({"status", "--publication", "{pub}", "--public-key", "{other}", "--json"});
    // Status still ends with 0 here: it reports what it finds, and documents that do not verify
    // are part of the answer. The null values and problem texts carry the news, where verify would
    // exit with 1.
    ASSERT_EQ(other.code, 0) << other.err;
    const valmorine::test::JsonValue refused = valmorine::test::parse_json(other.out);
    EXPECT_EQ(refused.at("live").kind, valmorine::test::JsonValue::Kind::null);
    EXPECT_NE(refused.at("live_problem").string.find("ne verifient pas avec cette cle"), std::string::npos);
    EXPECT_EQ(refused.at("staged").kind, valmorine::test::JsonValue::Kind::null);
    EXPECT_NE(refused.at("patcher_problem").string.find("self.rpm : "), std::string::npos);
}

// The same publication is checked twice, first intact and then with one foreign file in objects,
// so the single listed problem can come only from that file.
TEST_F(CommandLine, VerifyInJsonListsProblemsAndWarnings) {
    const Outcome valid = run({"verify", "--publication", "{pub}", "--public-key", "{public}", "--json"});
    EXPECT_EQ(valid.code, 0);
    const valmorine::test::JsonValue ok = valmorine::test::parse_json(valid.out);
    EXPECT_TRUE(ok.at("valid").boolean);
    EXPECT_TRUE(ok.at("problems").array.empty());
    // The quotes in the name test the JSON escaping: written raw, they would end the string early
    // and the output would not parse. The last expectation checks that the name comes back
    // unchanged.
    put(publication() / "objects/stray \"1\".tmp", "");
    const Outcome broken = run({"verify", "--publication", "{pub}", "--public-key", "{public}", "--json"});
    EXPECT_EQ(broken.code, 1);
    const valmorine::test::JsonValue problems = valmorine::test::parse_json(broken.out);
    EXPECT_FALSE(problems.at("valid").boolean);
    // Fatal, because the next line reads element 0, which must exist.
    ASSERT_EQ(problems.at("problems").array.size(), 1u);
    EXPECT_EQ(problems.at("problems").array[0].string, "Fichier parasite dans objects : stray \"1\".tmp");
}

// Runs three commands with --dry-run against one snapshot, then runs two of them for real to show
// that the announced changes do take place.
TEST_F(CommandLine, DryRunsOfSelfContentAndRepairSayWhatWouldChangeAndWriteNothing) {
    // Maps the path of each regular file to its full content, so a file added, removed or altered
    // makes two snapshots differ. Folders are not recorded, so a new empty one would go unnoticed.
    const auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(publication())) {
            if (entry.is_regular_file()) files[entry.path().string()] = slurp(entry.path());
        }
        return files;
    };
    // Gives repair something to announce. It is written before the snapshot, so the comparison
    // also shows that none of the dry runs removed it.
    put(publication() / "objects/dead.next", "left by a killed run");
    const auto before = snapshot();
    const Outcome self = run(with(self7, {"--dry-run"}));
    EXPECT_EQ(self.code, 0) << self.err;
    EXPECT_NE(self.out.find("Essai (--dry-run), rien n'a ete ecrit. self.rpm serait : version 7, minimum 1, "),
              std::string::npos)
        << self.out;
    // The exact document self would publish is printed after the summary. The minimum is 1 and the
    // comparison says no patcher is online, since this test has published none.
    EXPECT_NE(self.out.find("(objet a ecrire) ; en ligne : aucun patcher publie\nVALMORINE-SELF\t1\nSELF\t7\t1\t"),
              std::string::npos)
        << self.out;
    const Outcome content = run({"content", "--launcher", "{root}/launcher.txt", "--publication", "{pub}",
                                 "--allow-test-key-for-tests", "--dry-run"});
    EXPECT_EQ(content.code, 0) << content.err;
    EXPECT_NE(content.out.find("launcher.txt serait publie (33 octets ; aucun en ligne)"), std::string::npos)
        << content.out;
    const Outcome repair = run({"repair", "--publication", "{pub}", "--public-key", "{public}", "--dry-run"});
    EXPECT_EQ(repair.code, 0) << repair.err;
    EXPECT_NE(repair.out.find("A retirer, reste d'une execution interrompue : objects/dead.next"), std::string::npos)
        << repair.out;
    // One comparison after the three dry runs covers them together. If it fails, running them one
    // at a time shows which one wrote.
    EXPECT_EQ(snapshot(), before);

    // The same commands for real change what their dry runs said.
    ASSERT_EQ(run({"repair", "--publication", "{pub}", "--public-key", "{public}"}).code, 0);
    EXPECT_FALSE(fs::exists(publication() / "objects/dead.next"));
    // Really publishes the launcher text, so the dry run that follows has something online to
    // compare with. It must then answer that nothing would change, where the first one said that
    // none was online.
    ASSERT_EQ(
        run({"content", "--launcher", "{root}/launcher.txt", "--publication", "{pub}", "--allow-test-key-for-tests"})
            .code,
        0);
    EXPECT_NE(run({"content", "--launcher", "{root}/launcher.txt", "--publication", "{pub}",
                   "--allow-test-key-for-tests", "--dry-run"})
                  .out.find("launcher.txt identique a celui en ligne : rien ne changerait"),
              std::string::npos);
}

// Builds releases 2 to 5 on top of the fixture's release 1, then prunes twice with a smaller
// number to keep.
TEST_F(CommandLine, PruneKeepsTheLastNReleases) {
    for (int sequence = 2; sequence <= 5; ++sequence) {
        // New content for each sequence gives each release one object of its own, so the presence
        // of that object shows whether the release was kept. The engine file stays the same and is
        // shared by the five releases.
        put(client() / "a.txt", "content " + std::to_string(sequence));
        ASSERT_EQ(run({"release", "--client", "{client}", "--publication", "{pub}", "--private-key", "{key}",
                       "--sequence", std::to_string(sequence), "--release-id", "r" + std::to_string(sequence),
                       "--label", "L", "--min-patcher-version", "1", "--allow-test-key-for-tests"})
                      .code,
                  0);
    }
    // The number includes the live release: 3 keeps 5, 4 and 3. Both the release record and the
    // object of release 2 must go, since removing one without the other would leave either a
    // record without its file or space that is not freed.
    const Outcome three = run({"prune", "--publication", "{pub}", "--public-key", "{public}", "--keep", "3"});
    ASSERT_EQ(three.code, 0) << three.err;
    EXPECT_NE(three.out.find("Publications gardees : 5 (en ligne) 4 (precedente) 3\n"), std::string::npos) << three.out;
    EXPECT_FALSE(fs::exists(publication() / "objects" / sha256_hex("content 2")));
    EXPECT_FALSE(fs::exists(publication() / "releases/2.rpm"));
    for (int kept = 3; kept <= 5; ++kept) {
        EXPECT_TRUE(fs::exists(publication() / "objects" / sha256_hex("content " + std::to_string(kept)))) << kept;
        EXPECT_TRUE(fs::exists(publication() / ("releases/" + std::to_string(kept) + ".rpm"))) << kept;
    }
    // With 1, even the previous release goes, and the line names just the live one. This is the
    // lowest accepted value; the table has a row in which 0 is refused.
    const Outcome one = run({"prune", "--publication", "{pub}", "--public-key", "{public}", "--keep", "1"});
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_NE(one.out.find("Publications gardees : 5 (en ligne)\n"), std::string::npos) << one.out;
    EXPECT_FALSE(fs::exists(publication() / "objects" / sha256_hex("content 4")));
    EXPECT_TRUE(fs::exists(publication() / "objects" / sha256_hex("content 5")));
    // The object of release 5 and the shared engine file must both have survived the two prunings,
    // or verify would find the live release incomplete.
    EXPECT_EQ(run({"verify", "--publication", "{pub}", "--public-key", "{public}"}).code, 0);
}

}  // namespace
}  // namespace valmorine::builder
