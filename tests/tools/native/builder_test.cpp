// The publishing tool's native Linux build: what it publishes, and everything it refuses.
#include <unistd.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "builder_fixture.h"
#include "commands.h"
#include "config_export.h"
#include "content_publication.h"
#include "formats/manifest.h"
#include "key_file.h"
#include "pe_fixture.h"
#include "publication_check.h"
#include "publication_files.h"
#include "release_publication.h"
#include "self_publication.h"
#include "trust/sha256.h"
#include "trust/signature.h"

namespace valmorine::builder {
namespace {
using namespace test;

TEST_F(Workspace, ReleaseIsSignedSortedAndVerifiedAsThePatcherDoes) {
    put(client() / "metin2client.exe", "engine");
    put(client() / "data/b.pack", "bb");
    put(client() / "Data2/a.pack", "");
    publish(3);
    const std::string text = slurp(publication() / "manifest.rpm");
    EXPECT_EQ(text,
              "VALMORINE\t1\nRELEASE\t3\tr3\tLabel\t1\n"
              "FILE\tData2/a.pack\t0\t" +
                  sha256_hex("") +
                  "\n"
                  "FILE\tdata/b.pack\t2\t" +
                  sha256_hex("bb") +
                  "\n"
                  "FILE\tmetin2client.exe\t6\t" +
                  sha256_hex("engine") + "\n");
    EXPECT_TRUE(verify_signature(text, slurp(publication() / "manifest.sig"), test_public_key()));
    EXPECT_EQ(parse_manifest(text).files.size(), 3u);
    EXPECT_EQ(slurp(publication() / "objects" / sha256_hex("engine")), "engine");
    EXPECT_TRUE(verify_publication(publication(), test_public_key()).empty());
    EXPECT_FALSE(fs::exists(publication() / "manifest.rpm.next"));
}

TEST_F(Workspace, SameInputsGiveTheSameBytes) {
    put(client() / "metin2client.exe", std::string(200000, 'x'));
    put(client() / "a/b/c.txt", "c");
    publish(1);
    const std::string first = slurp(publication() / "manifest.rpm");
    const std::string first_signature = slurp(publication() / "manifest.sig");
    fs::remove_all(publication());
    publish(1);
    EXPECT_EQ(slurp(publication() / "manifest.rpm"), first);
    // ECDSA signatures are randomised; both verify.
    EXPECT_NE(slurp(publication() / "manifest.sig"), first_signature);
    EXPECT_TRUE(verify_signature(first, first_signature, test_public_key()));
}

struct Refusal {
    const char* name;
    std::function<void(const fs::path& client, ReleaseRequest& request)> prepare;
    const char* message;  // the patcher's message that starts the refusal
};

class ReleaseRefusal : public Workspace, public testing::WithParamInterface<Refusal> {};

TEST_P(ReleaseRefusal, LeavesThePublicationUntouched) {
    put(client() / "metin2client.exe", "engine");
    publish(1);
    const std::string before = slurp(publication() / "manifest.rpm");
    ReleaseRequest wanted = request(2);
    GetParam().prepare(client(), wanted);
    const std::string message = publish_failure(wanted);
    EXPECT_EQ(message.substr(0, std::string(GetParam().message).size()), GetParam().message) << message;
    EXPECT_EQ(slurp(publication() / "manifest.rpm"), before);
    EXPECT_FALSE(fs::exists(publication() / "manifest.rpm.next"));
}

const auto with_file = [](std::string path) {
    return [path](const fs::path& client, ReleaseRequest&) { put(client / path, "x"); };
};

INSTANTIATE_TEST_SUITE_P(
    Builder, ReleaseRefusal,
    testing::Values(
        Refusal{"Backslash", with_file("a\\b.txt"), "Caractere de chemin interdit"},
        Refusal{"ExtraExecutable", with_file("tools/setup.EXE"),
                "Executable additionnel interdit dans le manifeste jeu"},
        Refusal{"ClientInSubfolder", with_file("bin/metin2client.exe"),
                "Executable additionnel interdit dans le manifeste jeu"},
        Refusal{"ReservedLibrary", with_file("lib/Version.dll"), "Fichier reserve au systeme ou au patcher"},
        Refusal{"PatcherDocument", with_file("data/self.sig"), "Fichier reserve au systeme ou au patcher"},
        Refusal{"DeviceName", with_file("COM1.txt"), "Nom Windows reserve"},
        Refusal{"HiddenFolder", with_file(".git/config"), "Composant de chemin dangereux"},
        Refusal{"TooLong", with_file(std::string(177, 'a') + ".txt"), "Chemin invalide"},
        Refusal{"ConfigurationAtTop", with_file("Valmorine.ini"),
                "Configuration patcher interdite dans le manifeste jeu"},
        Refusal{"CaseDuplicate",
                [](const fs::path& client, ReleaseRequest&) {
                    put(client / "Data.txt", "1");
                    put(client / "data.txt", "2");
                },
                "Chemin duplique ou conflit de casse"},
        Refusal{"FileAndFolder",
                [](const fs::path& client, ReleaseRequest&) {
                    put(client / "maps", "1");
                    put(client / "MAPS/x", "2");
                },
                "Conflit fichier/dossier"},
        Refusal{"Oversize",
                [](const fs::path& client, ReleaseRequest&) {
                    put(client / "huge.bin", "");
                    fs::resize_file(client / "huge.bin", 17179869185ULL);  // sparse
                },
                "Fichier trop grand (17179869185 octets, 16 Gio au plus) : huge.bin"},
        Refusal{"TooManyEntries",
                [](const fs::path& client, ReleaseRequest& request) {
                    std::string list;
                    for (int i = 0; i < 50000; ++i)
                        list += "old/f" + std::to_string(i) + "\t" + std::string(64, 'a') + "\n";
                    put(client.parent_path() / "deletes.txt", list);
                    request.delete_list = client.parent_path() / "deletes.txt";
                },
                "Trop de fichiers"},
        Refusal{"Empty", [](const fs::path& client, ReleaseRequest&) { fs::remove(client / "metin2client.exe"); },
                "Publication vide"},
        Refusal{
            "Link",
            [](const fs::path& client, ReleaseRequest&) { fs::create_directory_symlink("/tmp", client / "elsewhere"); },
            "Lien refuse dans le dossier client"},
        Refusal{"ReleaseId", [](const fs::path&, ReleaseRequest& request) { request.release_id = "r 2"; },
                "Identifiant de publication invalide"},
        Refusal{"MinimumVersionZero", [](const fs::path&, ReleaseRequest& request) { request.min_patcher_version = 0; },
                "Version zero interdite"},
        Refusal{"SameSequence", [](const fs::path&, ReleaseRequest& request) { request.sequence = 1; },
                "Sequence deja publiee"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(Workspace, EveryProblemOfTheClientFolderIsToldAtOnceWithItsPathAndFix) {
    put(client() / "metin2client.exe", "engine");
    put(client() / "a\\b.txt", "x");
    put(client() / "tools/setup.exe", "x");
    put(client() / "lib/Version.dll", "x");
    put(client() / ".git/config", "x");
    put(client() / ".git/objects/ab", "x");
    put(client() / "Data.txt", "1");
    put(client() / "data.txt", "2");
    fs::create_directory_symlink("/tmp", client() / "elsewhere");
    const std::string message = publish_failure(request(1));
    const std::string lines[] = {
        "6 problemes dans le dossier client, rien n'a ete publie :\n",
        "\n  Composant de chemin dangereux : .git/ (nom cache (point initial), vide, ou finissant par un point ou un "
        "espace : renommer ou retirer)",
        "\n  Caractere de chemin interdit : a\\b.txt (renommer avec seulement des lettres ASCII",
        "\n  Executable additionnel interdit dans le manifeste jeu : tools/setup.exe (seul metin2client.exe, en haut "
        "du dossier client, est publie : retirer ce fichier)",
        "\n  Fichier reserve au systeme ou au patcher : lib/Version.dll (Windows ou le patcher fournit ce fichier",
        "\n  Lien refuse dans le dossier client : elsewhere (remplacer le lien par le fichier ou le dossier lui-meme)",
        "\n  Chemin duplique ou conflit de casse : Data.txt et data.txt (les noms ne different que par la casse",
    };
    for (const std::string& line : lines) EXPECT_NE(message.find(line), std::string::npos) << line << "\n" << message;
    EXPECT_EQ(message.rfind(lines[0], 0), 0u) << message;
    // The hidden folder is told once, not once per file inside it.
    EXPECT_EQ(message.find(".git/config"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(publication() / "manifest.rpm"));
    EXPECT_FALSE(fs::exists(publication() / "objects"));
}

TEST_F(Workspace, DeletionsAreComputedAndCarriedOn) {
    put(client() / "metin2client.exe", "engine");
    put(client() / "old.txt", "old");
    put(client() / "keep.txt", "keep");
    publish(1);
    fs::remove(client() / "old.txt");
    EXPECT_EQ(publish(2).deletes.size(), 1u);
    fs::remove(client() / "keep.txt");
    const Release third = publish(3);
    ASSERT_EQ(third.deletes.size(), 2u);
    EXPECT_EQ(third.deletes[0].path, "keep.txt");
    EXPECT_EQ(third.deletes[0].sha256, sha256_hex("keep"));
    EXPECT_EQ(third.deletes[1].path, "old.txt");
    EXPECT_EQ(third.deletes[1].sha256, sha256_hex("old"));
}

TEST_F(Workspace, ExplicitDeletionsTakeTheirDigestFromThePublishedManifest) {
    put(client() / "metin2client.exe", "engine");
    put(client() / "gone.txt", "gone");
    publish(1);
    fs::remove(client() / "gone.txt");
    put(root_ / "list.txt", "gone.txt\nother.txt\t" + sha256_hex("other") + "\n");
    ReleaseRequest wanted = request(2);
    wanted.delete_list = root_ / "list.txt";
    std::ostringstream notes;
    const Release release = publish_release(wanted, test_key(), notes);
    ASSERT_EQ(release.deletes.size(), 2u);
    EXPECT_EQ(release.deletes[0].sha256, sha256_hex("gone"));
    put(root_ / "list.txt", "unknown.txt\n");
    wanted.sequence = 3;
    EXPECT_EQ(publish_failure(wanted).rfind("Suppression sans empreinte connue", 0), 0u);
}

TEST_F(Workspace, VerifyListsEveryProblem) {
    put(client() / "metin2client.exe", "engine");
    put(client() / "a.txt", "aaa");
    publish(1);
    fs::remove(publication() / "objects" / sha256_hex("aaa"));
    put(publication() / "objects" / sha256_hex("engine"), "engino");
    put(publication() / "objects/stray.tmp", "");
    const std::vector<std::string> problems = verify_publication(publication(), test_public_key());
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].rfind("Objet manquant : " + sha256_hex("aaa"), 0), 0u);
    EXPECT_EQ(problems[1].rfind("Objet corrompu : " + sha256_hex("engine"), 0), 0u);
    EXPECT_EQ(problems[2], "Fichier parasite dans objects : stray.tmp");
    const std::string other = slurp(source + "/tests/trust/vectors/other-public.hex").substr(0, 128);
    EXPECT_EQ(verify_publication(publication(), other)
                  .at(0)
                  .rfind("manifest.rpm : Signature du manifeste invalide avec cette cle (" + other.substr(0, 16) +
                             "...) : soit ce dossier a ete signe avec une autre cle",
                         0),
              0u);

    std::ostringstream out, err;
    EXPECT_EQ(
        run_builder({"verify", "--publication", publication().string(), "--public-key", test_public_key()}, out, err),
        exit_failure);
}

TEST_F(Workspace, SelfDescriptorIsCanonicalAndSigned) {
    const std::string image = patcher_pe(9, test_public_key());
    put(root_ / "ValmorinePatcher.exe", image);
    const std::string text =
        publish_self({root_ / "ValmorinePatcher.exe", publication(), {}, 6, true}, test_key(), discarded_notes);
    EXPECT_EQ(text, "VALMORINE-SELF\t1\nSELF\t9\t6\t" + std::to_string(image.size()) + "\t" + sha256_hex(image) + "\n");
    EXPECT_EQ(slurp(publication() / "objects" / sha256_hex(image)), image);
    EXPECT_EQ(slurp(publication() / "self.rpm"), text);
    EXPECT_TRUE(verify_signature(text, slurp(publication() / "self.sig"), test_public_key()));
    EXPECT_TRUE(verify_publication(publication(), test_public_key()).size() == 1u);  // no manifest yet
    put(root_ / "ValmorinePatcher.exe", patcher_pe(10, test_public_key()));
    EXPECT_EQ(message_of([&] {
                  publish_self({root_ / "ValmorinePatcher.exe", publication(), {}, 7}, test_key(), discarded_notes);
              }).rfind("--min-version 7 exclurait les patchers de version 6 a 6 : ", 0),
              0u);
}

TEST_F(Workspace, KeygenWritesAnOwnerOnlyKeyAndPrintsThePublicText) {
    std::ostringstream out, err;
    const fs::path file = root_ / "operator.pem";
    ASSERT_EQ(run_builder({"keygen", "--private-key", file.string()}, out, err), exit_success);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const KeyPair key = parse_private_key_pem(slurp(file));
    EXPECT_EQ(out.str(), public_key_text(key) + "\n");
    EXPECT_EQ(out.str().find("PRIVATE"), std::string::npos);
    EXPECT_EQ(run_builder({"keygen", "--private-key", file.string()}, out, err), exit_failure);
    EXPECT_EQ(parse_private_key_pem(slurp(file)).private_scalar, key.private_scalar);
}

TEST(KeyFile, ReadsTheTestKeyAndPkcs8) {
    EXPECT_EQ(public_key_text(test_key()), test_public_key());
    // The same key as PKCS#8, as OpenSSL writes it by default.
    FILE* file = fopen((source + "/tests/keys/test-private.pem").c_str(), "r");
    ASSERT_NE(file, nullptr);
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    fclose(file);
    ASSERT_NE(key, nullptr);
    BIO* memory = BIO_new(BIO_s_mem());
    ASSERT_EQ(PEM_write_bio_PrivateKey(memory, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    const std::string pkcs8(data, static_cast<std::size_t>(length));
    BIO_free(memory);
    EVP_PKEY_free(key);
    ASSERT_NE(pkcs8.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(parse_private_key_pem(pkcs8).private_scalar, test_key().private_scalar);
    EXPECT_EQ(parse_private_key_pem(private_key_pem(test_key())).public_point, test_key().public_point);
}

TEST(KeyFile, RefusesWhatItCannotRead) {
    const std::string good = private_key_pem(test_key());
    std::string truncated = good;
    truncated.erase(40, 20);
    for (const std::string& text :
         {std::string("nothing"), truncated,
          std::string("-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n")}) {
        EXPECT_EQ(message_of([&] { parse_private_key_pem(text); }), "Cle privee illisible") << text;
    }
    EXPECT_EQ(base64_decode(base64_encode("any bytes\x01\xff")), "any bytes\x01\xff");
}

TEST(LauncherContent, RefusesWhatThePatcherWouldSkip) {
    EXPECT_TRUE(launcher_content_problems("VALMORINE-CONTENT\t1\nNEWS\tOuverture\nSTATUS\tEn ligne\n").empty());
    const std::pair<std::string, std::string> cases[] = {
        {"VALMORINE-CONTENT\t2\n", "launcher.txt : premiere ligne"},
        {"VALMORINE-CONTENT\t1\r\nNEWS\tx\r\n", "launcher.txt : premiere ligne"},
        {"VALMORINE-CONTENT\t1\nNEWS\t" + std::string(181, 'n') + "\n", "launcher.txt ligne 2 : valeur vide"},
        {"VALMORINE-CONTENT\t1\nTITLE\tx\n", "launcher.txt ligne 2 : cle inconnue"},
        {"VALMORINE-CONTENT\t1\nNEWS\ta\tb\n", "launcher.txt ligne 2 : valeur vide"},
        {"VALMORINE-CONTENT\t1\nEVENTS\t\xC3\n", "launcher.txt ligne 2 : Texte UTF-8 invalide"},
        {"VALMORINE-CONTENT\t1\nCOMMUNITY\thttp://forum.example.org/\n", "launcher.txt ligne 2 : Seule une origine"},
        {"VALMORINE-CONTENT\t1\n" + std::string(4100, '\n'), "launcher.txt : plus de 4096 octets"},
    };
    for (const auto& [text, message] : cases) {
        const auto problems = launcher_content_problems(text);
        ASSERT_FALSE(problems.empty()) << text;
        EXPECT_EQ(problems[0].rfind(message, 0), 0u) << problems[0];
    }
}

TEST(ExportConfig, WritesTheLoaderFormatAndRefusesWhatThePatcherRefuses) {
    ExportedConfig config{
        "https://patch.example.org/", test_public_key(), "", std::string("10.0.0.2"), 11000, true, false};
    EXPECT_EQ(config_file_text(config),
              "[connection]\nurl=https://patch.example.org/\n"
              "development=0\nwebsite=\nauth_host=10.0.0.2\nauth_port=11000\n"
              "server_authorization=1\n");
    // The patcher reads no key from the file: none is written, and none need be named.
    ExportedConfig without_key = config;
    without_key.public_key.reset();
    EXPECT_EQ(config_file_text(without_key), config_file_text(config));
    ExportedConfig tester = config;
    tester.test_channel = true;
    EXPECT_EQ(config_file_text(tester), config_file_text(config) + "channel=test\n");
    const std::pair<std::function<void(ExportedConfig&)>, std::string> cases[] = {
        {[](ExportedConfig& c) { c.url = "http://patch.example.org/"; },
         "Seule une origine HTTPS approuvee est autorisee"},
        {[](ExportedConfig& c) { c.url = "http://127.0.0.1:8787/"; },
         "Seule une origine HTTPS approuvee est autorisee"},
        {[](ExportedConfig& c) { c.url = ""; },
         "Serveur non configure : exporter valmorine.ini depuis le Builder ou ouvrir Parametres"},
        {[](ExportedConfig& c) { (*c.public_key)[0] = 'A'; },
         "Cle publique P-256 requise : 128 caracteres hexadecimaux"},
        // A line break cannot smuggle a second key: the URL policy refuses the byte first, as the
        // patcher would.
        {[](ExportedConfig& c) { c.website = "https://x/\nurl=https://evil/"; }, "URL approuvee absente ou invalide"},
        {[](ExportedConfig& c) { c.url = "https://updates.example/a%20b/"; }, "URL approuvee absente ou invalide"},
        {[](ExportedConfig& c) { c.url = "https://up$dates.example/"; }, "URL approuvee absente ou invalide"},
        {[](ExportedConfig& c) { c.url = "ftp://updates.example/"; }, "Erreur HTTPS/TLS: 12006"},
        {[](ExportedConfig& c) { c.url = "https://updates.example:70000/"; }, "Erreur HTTPS/TLS: 12005"},
        {[](ExportedConfig& c) { c.auth_host = std::string("10.0.0.2\r"); },
         "Adresse et port du serveur auth invalides"},
        {[](ExportedConfig& c) { c.server_authorization = false; },
         "Validation serveur requise pour jouer en mode public ; configurer le service auth dans le Builder"},
        {[](ExportedConfig& c) { c.auth_port = 65536; }, "Adresse et port du serveur auth invalides"},
        {[](ExportedConfig& c) { c.auth_host = "10.0.0.2/x"; }, "Adresse et port du serveur auth invalides"},
    };
    for (const auto& [change, message] : cases) {
        ExportedConfig changed = config;
        change(changed);
        // The patcher's own message, after the option at fault when an address is refused.
        const std::string refusal = message_of([&] { config_file_text(changed); });
        EXPECT_TRUE(refusal == message || refusal.find(" refuse : " + message + " ; ") != std::string::npos) << refusal;
    }
}

TEST(Commands, EveryCommandHasHelp) {
    for (const char* command : {"keygen", "release", "self", "content", "export-config", "verify"}) {
        std::ostringstream out, err;
        EXPECT_EQ(run_builder({command, "--help"}, out, err), exit_success);
        EXPECT_EQ(out.str().rfind(std::string("valmorine-builder ") + command, 0), 0u) << out.str();
    }
    std::ostringstream out, err;
    EXPECT_EQ(run_builder({"release", "--bogus", "1"}, out, err), exit_usage);
    EXPECT_EQ(run_builder({"publish"}, out, err), exit_usage);
}

}  // namespace
}  // namespace valmorine::builder
