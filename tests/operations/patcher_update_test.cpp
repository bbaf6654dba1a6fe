// The verification's patcher step: a published patcher that cannot be staged is logged and
// passed over, so that the client is still checked. A transfer that came out wrong is not held
// against the executable; one that failed to start is passed over for a while by these
// automatic checks, unless a release needs it.
#include "operations/patcher_update.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/version.h"
#include "formats/self_descriptor.h"
#include "install/installer.h"
#include "selfupdate/handover_record.h"
#include "install/install_test_support.h"
#include "state/session_lock.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

class PatcherStepTest : public testing::Test {
protected:
    PatcherStepTest() { fs::create_directories(dir / L".valmorine"); }

    // Publishes `executable` as the newer patcher, served as `served`.
    void publish(const std::string& executable, const std::string& served) {
        const std::string text =
            self_descriptor_text(patcher_version + 1, patcher_version, executable.size(), sha256_hex(executable));
        transport.add_metadata("self.rpm", text);
        transport.add_metadata("self.sig", test::sign_with_test_key(text));
        transport.add_object(sha256_hex(executable), served);
    }

    PatcherStep step(const CancelPredicate& cancelled = [] { return false; }, bool required = false) {
        return stage_newer_patcher_or_go_on(dir.path(), transport, test::test_public_key(), {}, cancelled,
                                            [](const Progress&) {}, [required] { return required; });
    }

    std::string log() const { return test::read_bytes(dir / L".valmorine" / L"patcher.log"); }

    test::TempDir dir;
    test::FakeTransport transport;
    const std::string broken = test::patterned_bytes(4000);
};

TEST_F(PatcherStepTest, AWrongTransferIsLoggedAndNeverHeldAgainstTheExecutable) {
    std::string altered = broken;
    altered[10] ^= 1;
    publish(broken, altered);
    PatcherStep first = step();
    EXPECT_FALSE(first.staged);
    EXPECT_EQ(first.failure, "Integrite executable invalide");
    // Fetched whole again within the check, then given up.
    EXPECT_EQ(transport.requested.size(), static_cast<std::size_t>(candidate_fetches));
    EXPECT_EQ(log(), "Integrite executable invalide\n");
    EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"self" / L"candidate.bin"));
    EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"self" / L"handover.txt"));

    // Served right at the next check: staged.
    publish(broken, broken);
    PatcherStep second = step();
    EXPECT_TRUE(second.staged);
    EXPECT_TRUE(second.failure.empty());
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"self" / L"candidate.bin"), broken);
}

// What a failed start leaves in the record, `hours` ago.
void remember_failed_start(const fs::path& installation, const std::string& sha256, std::int64_t hours) {
    const HandoverRecord record = record_outcome(std::nullopt, HandoverOutcome::rolled_back, "fermee", sha256,
                                                 patcher_version + 1, seconds_now() - hours * 3600);
    fs::create_directories(installation / L".valmorine" / L"self");
    test::write_bytes(installation / L".valmorine" / L"self" / L"handover.txt", handover_record_text(record));
}

struct HeldCase {
    const char* name;
    std::int64_t hours_ago;
    bool required;
    bool staged;
};

class AFailedStart : public PatcherStepTest, public testing::WithParamInterface<HeldCase> {};

TEST_P(AFailedStart, IsPassedOverForADayUnlessAReleaseNeedsIt) {
    publish(broken, broken);
    remember_failed_start(dir.path(), sha256_hex(broken), GetParam().hours_ago);
    const PatcherStep result = step([] { return false; }, GetParam().required);
    EXPECT_EQ(result.staged, GetParam().staged);
    if (GetParam().staged) {
        EXPECT_TRUE(result.failure.empty());
        EXPECT_EQ(transport.requested.size(), 1u);
    } else {
        EXPECT_EQ(result.failure,
                  "Nouvelle version du patcher en echec recemment : nouvel essai automatique apres 24 h, ou bouton "
                  "Mettre a jour");
        EXPECT_TRUE(transport.requested.empty());
        EXPECT_EQ(log(), result.failure + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Records, AFailedStart,
                         testing::Values(HeldCase{"AnHourAgo", 1, false, false},
                                         HeldCase{"AnHourAgoButRequired", 1, true, true},
                                         HeldCase{"MoreThanADayAgo", 25, false, true}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// A release that needs a newer patcher than this one makes the patcher update the only way
// forward; what cannot be read says nothing.
struct NeedCase {
    const char* name;
    std::uint32_t min_patcher_version;  // of the published release; 0: none published
    bool signed_right;
    bool needed;
};

class ReleaseNeeds : public PatcherStepTest, public testing::WithParamInterface<NeedCase> {};

TEST_P(ReleaseNeeds, ANewerPatcherOnlyWhenItsSignedMinimumSaysSo) {
    if (GetParam().min_patcher_version != 0) {
        const std::string manifest = "VALMORINE\t1\nRELEASE\t3\tr3\tSaison_3\t" +
                                     std::to_string(GetParam().min_patcher_version) +
                                     "\nFILE\tmetin2client.exe\t1\t" + sha256_hex("c") + "\n";
        transport.add_metadata("manifest.rpm", manifest);
        transport.add_metadata("manifest.sig", GetParam().signed_right ? test::sign_with_test_key(manifest)
                                                                       : test::sign_with_other_key(manifest));
    }
    const Installer installer(dir.path(), test::test_public_key());
    EXPECT_EQ(release_needs_newer_patcher(installer, transport, test::test_public_key()), GetParam().needed);
}

INSTANTIATE_TEST_SUITE_P(Releases, ReleaseNeeds,
                         testing::Values(NeedCase{"NeedsTheNext", patcher_version + 1, true, true},
                                         NeedCase{"NeedsThisOne", patcher_version, true, false},
                                         NeedCase{"SignedWithAnotherKey", patcher_version + 1, false, false},
                                         NeedCase{"NonePublished", 0, true, false}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The record of the earlier format named a digest with neither time nor reason: it holds
// nothing back and goes.
TEST_F(PatcherStepTest, TheEarlierFailedRecordNoLongerBlocks) {
    publish(broken, broken);
    fs::create_directories(dir / L".valmorine" / L"self");
    test::write_bytes(dir / L".valmorine" / L"self" / L"failed.sha256", sha256_hex(broken));
    EXPECT_TRUE(step().staged);
    EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"self" / L"failed.sha256"));
}

// "self.rpm" answers with an HTTP status: 404 says that no patcher is published, any other is
// a failure of the patcher step, which the client check goes past.
struct StatusTransport final : test::FakeTransport {
    int status = 404;
    std::string fetch_metadata(std::string_view, std::uint32_t) override { throw HttpError(status); }
};

TEST_F(PatcherStepTest, OnlyA404MeansThatNoPatcherIsPublished) {
    StatusTransport answering;
    const auto step_with = [&](int status) {
        answering.status = status;
        return stage_newer_patcher_or_go_on(
            dir.path(), answering, test::test_public_key(), {}, [] { return false; }, [](const Progress&) {},
            [] { return false; });
    };
    const PatcherStep none = step_with(404);
    EXPECT_FALSE(none.staged);
    EXPECT_TRUE(none.failure.empty());
    EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"patcher.log"));

    const PatcherStep failed = step_with(500);
    EXPECT_FALSE(failed.staged);
    EXPECT_EQ(failed.failure, "Serveur de mises a jour : HTTP 500");
    EXPECT_EQ(log(), "Serveur de mises a jour : HTTP 500\n");
}

TEST_F(PatcherStepTest, RunningGamesAndCancellationStillEndTheVerification) {
    publish(broken, broken);
    {
        const SessionLock game(dir.path(), SessionLockMode::shared);
        EXPECT_THROW(step(), SessionsActive);
    }
    transport.add_metadata("self.sig", std::string(64, 'x'));
    EXPECT_EQ(test::error_message([&] { step([] { return true; }); }), "Signature de mise a jour executable invalide");
    EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"patcher.log"));
}

// A patcher built for a key change: it trusts the other test key and names the test key as the
// one it replaced. What the previous key signed may say that nothing newer is published (the
// descriptor that brought this patcher), never bring in an executable.
struct RotatedCase {
    const char* name;
    std::uint32_t version;
    bool signed_by_new_key;
    bool staged;
    const char* failure;
};

class AfterAKeyChange : public PatcherStepTest, public testing::WithParamInterface<RotatedCase> {};

TEST_P(AfterAKeyChange, ThePreviousKeyNeverStagesAPatcher) {
    const std::string executable = test::patterned_bytes(4000);
    const std::string text = self_descriptor_text(GetParam().version, 1, executable.size(), sha256_hex(executable));
    transport.add_metadata("self.rpm", text);
    transport.add_metadata(
        "self.sig", GetParam().signed_by_new_key ? test::sign_with_other_key(text) : test::sign_with_test_key(text));
    transport.add_object(sha256_hex(executable), executable);

    const PatcherStep step = stage_newer_patcher_or_go_on(
        dir.path(), transport, test::other_public_key(), test::test_public_key(), [] { return false; },
        [](const Progress&) {}, [] { return false; });
    EXPECT_EQ(step.staged, GetParam().staged);
    EXPECT_EQ(step.failure, GetParam().failure);
    EXPECT_EQ(transport.requested.size(), GetParam().staged ? 1u : 0u);
    EXPECT_EQ(fs::exists(dir / L".valmorine" / L"self" / L"pending"), GetParam().staged);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, AfterAKeyChange,
    testing::Values(RotatedCase{"ThisVersionUnderThePreviousKey", patcher_version, false, false, ""},
                    RotatedCase{"AnOlderUnderThePreviousKey", patcher_version - 1, false, false, ""},
                    RotatedCase{"ANewerUnderThePreviousKey", patcher_version + 1, false, false,
                                "Signature de mise a jour executable invalide"},
                    RotatedCase{"ANewerUnderTheNewKey", patcher_version + 1, true, true, ""}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace valmorine
