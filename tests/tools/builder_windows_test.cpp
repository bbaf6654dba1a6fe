// The Windows build of the publishing tool against the patcher's own verification.
#include <gtest/gtest.h>

#include "config/config.h"
#include "config_export.h"
#include "core/ascii.h"
#include "core/version.h"
#include "formats/self_descriptor.h"
#include "formats/signed_release.h"
#include "key_file.h"
#include "publication_check.h"
#include "publication_files.h"
#include "publication_lock.h"
#include "release_publication.h"
#include "self_publication.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/sha256.h"
#include "trust/signature.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

// What the tool tells the operator on the side; these tests look at what it publishes.
std::ostream discarded_notes(nullptr);
using builder::KeyPair;

KeyPair test_key() {
    return builder::parse_private_key_pem(
        test::read_bytes(builder::path_from_utf8(test::source_folder() + "/tests/keys/test-private.pem")));
}

TEST(BuilderOnWindows, ReleaseIsAcceptedByThePatcherVerification) {
    test::TempDir dir;
    fs::create_directories(dir / L"client/data");
    test::write_bytes(dir / L"client/metin2client.exe", test::patterned_bytes(70000));
    test::write_bytes(dir / L"client/data/Pack.bin", "pack");
    builder::ReleaseRequest request{dir / L"client", dir / L"pub", 7, "r7", "Version-7", 1, {}};
    std::ostringstream notes;
    builder::publish_release(request, test_key(), notes);

    const Release release = verify_release(test::read_bytes(dir / L"pub/manifest.rpm"),
                                           test::read_bytes(dir / L"pub/manifest.sig"), test::test_public_key(), 7);
    ASSERT_EQ(release.files.size(), 2u);
    EXPECT_EQ(release.files[0].path, "data/Pack.bin");
    for (const FileEntry& entry : release.files) {
        EXPECT_EQ(sha256_file_hex(dir / L"pub/objects" / entry.sha256), entry.sha256);
    }
    EXPECT_TRUE(builder::verify_publication(dir / L"pub", test::test_public_key()).empty());
}

TEST(BuilderOnWindows, PatcherExecutableIsPublishedWithItsOwnVersion) {
    test::TempDir dir;
    const std::string text = builder::publish_self(
        {test::program_folder() / L"ValmorinePatcher.exe", dir / L"pub", {}, {}}, test_key(), discarded_notes);
    const SelfDescriptor descriptor =
        parse_self_descriptor(test::read_bytes(dir / L"pub/self.rpm"), test::read_bytes(dir / L"pub/self.sig"),
                              test::test_public_key(), {.allow_same = true});
    EXPECT_EQ(descriptor.descriptor_text, text);
    EXPECT_EQ(descriptor.version, patcher_version);
    EXPECT_EQ(sha256_file_hex(dir / L"pub/objects" / descriptor.file.sha256), descriptor.file.sha256);
}

TEST(BuilderOnWindows, GeneratedKeyRoundTripsThroughItsFile) {
    const KeyPair key = builder::generate_key_pair();
    const KeyPair read = builder::parse_private_key_pem(builder::private_key_pem(key));
    EXPECT_EQ(read.public_point, key.public_point);
    EXPECT_TRUE(verify_signature("message", builder::sign_message("message", read), builder::public_key_text(read)));
}

// Wine shows a Linux symlink to a folder as a reparse point, the one kind it can make: the
// fixture's client folder holds one as "data".
TEST(BuilderOnWindows, FolderReparsePointInTheClientIsRefused) {
    test::TempDir dir;
    builder::ReleaseRequest request{test::fixture_path("reparse/client-with-link"), dir / L"pub", 1, "r1", "L", 1, {}};
    std::ostringstream notes;
    EXPECT_EQ(test::error_message([&] { builder::publish_release(request, test_key(), notes); }),
              "Lien refuse dans le dossier client : data (remplacer le lien par le fichier ou le dossier lui-meme)");
    EXPECT_FALSE(fs::exists(dir / L"pub/manifest.rpm"));
    EXPECT_FALSE(fs::exists(dir / L"pub/objects" / widen_ascii(sha256_hex("inside the target\n"))));

    request.client = test::fixture_path("reparse/link");
    EXPECT_EQ(test::error_message([&] {
                  builder::publish_release(request, test_key(), notes);
              }).rfind("Le dossier client est un lien : ", 0),
              0u);
}

TEST(BuilderOnWindows, SecondRunIntoOneFolderFailsAtOnce) {
    test::TempDir dir;
    fs::create_directories(dir / L"client");
    test::write_bytes(dir / L"client/metin2client.exe", "engine");
    builder::ReleaseRequest request{dir / L"client", dir / L"pub", 1, "r1", "L", 1, {}};
    std::ostringstream notes;
    {
        const builder::PublicationLock held(dir / L"pub");
        EXPECT_EQ(test::error_message([&] {
                      builder::publish_release(request, test_key(), notes);
                  }).rfind("Publication deja en cours dans ce dossier : le verrou ", 0),
                  0u);
    }
    builder::publish_release(request, test_key(), notes);
    EXPECT_TRUE(builder::verify_publication(dir / L"pub", test::test_public_key()).empty());
}

// A patcher built with another key, made here by changing the key resource of this build's own
// patcher, as a build with another VALMORINE_TRUSTED_KEY would have it.
TEST(BuilderOnWindows, PatcherTrustingAnotherKeyIsNotPublished) {
    test::TempDir dir;
    const fs::path copy = dir / L"ValmorinePatcher.exe";
    fs::copy_file(test::program_folder() / L"ValmorinePatcher.exe", copy);
    const std::string other =
        test::read_bytes(builder::path_from_utf8(test::source_folder() + "/tests/trust/vectors/other-public.hex"))
            .substr(0, 128);
    {
        HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
        ASSERT_NE(update, nullptr);
        std::string key = other;
        ASSERT_TRUE(UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(40003),
                                    MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), key.data(),
                                    static_cast<DWORD>(key.size())));
        ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
    }
    const std::string message = test::error_message([&] {
        builder::publish_self({copy, dir / L"pub", {}, {}}, test_key(), discarded_notes);
    });
    EXPECT_EQ(message.rfind("Cle de confiance differente : ", 0), 0u) << message;
    EXPECT_NE(message.find("fait confiance a la cle " + other.substr(0, 16)), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / L"pub/self.rpm"));

    test::write_bytes(dir / L"not-a-patcher.exe", "MZ but nothing else");
    EXPECT_EQ(
        test::error_message([&] {
            builder::publish_self({dir / L"not-a-patcher.exe", dir / L"pub", {}, {}}, test_key(), discarded_notes);
        }).rfind("Pas un executable Windows (image PE)", 0),
        0u);
}

struct ExportCase {
    const char* name;
    builder::ExportedConfig exported;
};

void PrintTo(const ExportCase& value, std::ostream* out) { *out << value.name; }

class ExportedConfigLoadsBack : public testing::TestWithParam<ExportCase> {};

TEST_P(ExportedConfigLoadsBack, ToTheSameRecord) {
    const builder::ExportedConfig& exported = GetParam().exported;
    test::TempDir dir;
    test::write_bytes(dir / L"valmorine.ini", builder::config_file_text(exported));
    const Config loaded = load_config(dir.path());
    EXPECT_EQ(loaded.url, exported.url);
    EXPECT_EQ(loaded.public_key, exported.public_key);
    EXPECT_EQ(loaded.website, exported.website);
    EXPECT_EQ(loaded.auth_host, exported.auth_host.value_or(default_config().auth_host));
    EXPECT_EQ(loaded.auth_port, exported.auth_port);
    EXPECT_EQ(loaded.server_authorization, exported.server_authorization);
    EXPECT_EQ(loaded.development, exported.development);
    EXPECT_EQ(test::error_message([&] { validate_config(loaded); }), test::no_error);
    EXPECT_EQ(test::error_message([&] { validate_auth_config(loaded); }), test::no_error);
}

INSTANTIATE_TEST_SUITE_P(
    Builder, ExportedConfigLoadsBack,
    testing::Values(
        ExportCase{"Public",
                   {"https://patch.example.org/game/", VALMORINE_TEST_PUBLIC_KEY, "https://www.example.org/",
                    std::string("10.0.0.7"), 11002, true, false}},
        ExportCase{"DefaultAuthHost",
                   {"https://patch.example.org/", VALMORINE_TEST_PUBLIC_KEY, "", std::nullopt, 11000, true, false}},
        ExportCase{"LocalDevelopment",
                   {"http://127.0.0.1:8787/", VALMORINE_TEST_PUBLIC_KEY, "", std::nullopt, 11000, false, true}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace valmorine
