// The self-update's pieces inside one process: the staging against a transport that serves
// from memory, the new patcher's confirmation (this test program plays the new patcher), the
// start-up cleanup of the helper copy, and the plain rules.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/ascii.h"
#include "core/error.h"
#include "core/handles.h"
#include "core/version.h"
#include "formats/self_descriptor.h"
#include "formats/signed_text.h"
#include "install/install_test_support.h"
#include "selfupdate/handover_record.h"
#include "selfupdate/helper_copy.h"
#include "selfupdate/patcher_process.h"
#include "selfupdate/self_files.h"
#include "selfupdate/self_handoff.h"
#include "selfupdate/self_helper.h"
#include "selfupdate/self_staging.h"
#include "state/session_lock.h"
#include "support/nginx_origin.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "transport/win_transport.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

// 8 × 1024 × 1024 bytes: the margin that the checks below add to the executable's size before
// doubling.
constexpr std::uint64_t mib8 = 8388608;

// The limit is inclusive. For an executable of 1000 bytes it is 2 × (1000 + 8388608) = 16779216,
// so 16779215 free bytes are refused and 16779216 are enough.
TEST(SelfUpdateSpace, TwiceTheExecutableAndItsMarginIsEnough) {
    EXPECT_FALSE(enough_space_for_executable(2 * (1000 + mib8) - 1, 1000));
    EXPECT_TRUE(enough_space_for_executable(2 * (1000 + mib8), 1000));
    EXPECT_FALSE(enough_space_for_executable(0, 1));
    // The same limit at max_file_size, one byte on either side. The sum and the doubling must
    // still come out exact for the largest size, with no wrap to a small number that would let a
    // full disk pass.
    EXPECT_TRUE(enough_space_for_executable(2 * (max_file_size + mib8), max_file_size));
    EXPECT_FALSE(enough_space_for_executable(2 * (max_file_size + mib8) - 1, max_file_size));
}

struct PathCase {
    const wchar_t* left;
    const wchar_t* right;
    bool same;
};

class ParentIdentity : public testing::TestWithParam<PathCase> {};

// Either slash separates elements, so C:/Games and C:\Games compare equal. Letter case does count:
// valmorinepatcher.exe is not ValmorinePatcher.exe, even though Windows usually opens the same
// file for both.
TEST_P(ParentIdentity, ComparesElementsWithEitherSlashAndLetterCase) {
    EXPECT_EQ(same_path_elements(GetParam().left, GetParam().right), GetParam().same)
        << fs::path(GetParam().left).string() << " / " << fs::path(GetParam().right).string();
}

// Beside the two equal spellings, these differ in one respect at a time: letter case, file name,
// one folder's name, and a missing folder level. The last shows that an equal file name is not
// enough when the number of elements differs.
INSTANTIATE_TEST_SUITE_P(
    Paths, ParentIdentity,
    testing::Values(
        PathCase{L"C:\\Games\\Valmorine\\ValmorinePatcher.exe", L"C:\\Games\\Valmorine\\ValmorinePatcher.exe", true},
        PathCase{L"C:/Games/Valmorine/ValmorinePatcher.exe", L"C:\\Games\\Valmorine\\ValmorinePatcher.exe", true},
        PathCase{L"C:\\Games\\Valmorine\\valmorinepatcher.exe", L"C:\\Games\\Valmorine\\ValmorinePatcher.exe", false},
        PathCase{L"C:\\Games\\Valmorine\\Patcher.exe", L"C:\\Games\\Valmorine\\ValmorinePatcher.exe", false},
        PathCase{L"C:\\Games\\Other\\ValmorinePatcher.exe", L"C:\\Games\\Valmorine\\ValmorinePatcher.exe", false},
        PathCase{L"C:\\Games\\ValmorinePatcher.exe", L"C:\\Games\\Valmorine\\ValmorinePatcher.exe", false}));

TEST(SelfUpdateRecords, ReadyRecordHasNoWhiteSpace) {
    // The whole record is compared byte for byte, key order included, because the confirmation
    // tests compare the ready.json on disk with this function's result and ready_record_digest
    // reads it back strictly.
    EXPECT_EQ(ready_record(7, 1234, std::string(64, 'a')),
              "{\"version\":7,\"pid\":1234,\"sha256\":\"" + std::string(64, 'a') + "\"}");
}

TEST(SelfUpdateRecords, TheConfirmationRecordNamesItsDigest) {
    const std::string digest(64, 'c');
    EXPECT_EQ(ready_record_digest(ready_record(7, 1234, digest)), digest);
    // The reader takes the exact output of ready_record and nothing near it. An empty file, a
    // trailing line feed, a digest of 63 digits, a record without version and pid, and a leading
    // space each give no digest, so a half-written or foreign ready.json confirms nothing.
    for (const std::string& other :
         {std::string(), ready_record(7, 1234, digest) + "\n", ready_record(7, 1234, std::string(63, 'c')),
          "{\"sha256\":\"" + digest + "\"}", " " + ready_record(7, 1234, digest)}) {
        EXPECT_FALSE(ready_record_digest(other).has_value()) << other;
    }
}

TEST(SelfUpdateRecords, StagedDescriptorFramingRefusesWhatIsNotItsShape) {
    const std::string text = "VALMORINE-SELF\t1\n";
    // Each 0x11 byte becomes the two digits "11", so the 64 signature bytes fill positions 0 to
    // 127 of the framed form. Position 128 holds the separator and the text starts at 129.
    const std::string signature(64, '\x11');
    const std::string framed = signed_text_bytes(signature, text);
    const SignedText split = split_signed_text(framed, "refused");
    EXPECT_EQ(split.signature, signature);
    EXPECT_EQ(split.text, text);

    std::string carriage = framed;
    // Spoils the separator right after the 128 signature digits. The split fails with the message
    // its caller passed in, which lets each caller name its own file in the error.
    carriage[128] = '\r';
    EXPECT_EQ(test::error_message([&] { split_signed_text(carriage, "Descriptor de redemarrage invalide"); }),
              "Descriptor de redemarrage invalide");
    // 129 bytes keep the signature digits and the separator but no text. An empty text is refused
    // as a wrong shape.
    EXPECT_EQ(test::error_message([&] { split_signed_text(framed.substr(0, 129), "Etat executable invalide"); }),
              "Etat executable invalide");
    std::string upper = framed;
    // The digits must be lower case. This failure comes from the hexadecimal reading, so its
    // message is a fixed one and not the caller's "refused".
    upper[0] = 'A';
    EXPECT_EQ(test::error_message([&] { split_signed_text(upper, "refused"); }), "Hexadecimal invalide");
}

// The failure memory and the hand-over record, as plain rules over a given time.
constexpr std::int64_t noon = 1767528000;  // any fixed time
const std::string digest_a(64, 'a');
const std::string digest_b(64, 'b');

// One history of hand-overs about a single executable, with the failure count and the memory it
// must leave.
struct MemoryCase {
    const char* name;
    std::vector<HandoverOutcome> outcomes;  // about digest_a, in order, at noon
    std::uint32_t failures;
    bool remembered;
};

class FailureMemory : public testing::TestWithParam<MemoryCase> {};

// rolled_back, not_started, unconfirmed and recovered add one failure. no_display and interrupted
// neither add nor erase, so rolled_back then interrupted stays at 1. confirmed and
// kept_by_recovery erase the memory, so two failures followed by confirmed give 0.
TEST_P(FailureMemory, CountsOnlyStartsThatDidNotConfirm) {
    std::optional<HandoverRecord> record;
    for (const HandoverOutcome outcome : GetParam().outcomes) {
        // The previous record is passed back in at each step, since the count lives in the record
        // alone. The first step starts from no record, as in an installation that has not handed
        // over yet.
        record = record_outcome(record, outcome, "why", digest_a, 7, noon);
        // What is written reads back the same.
        const auto again = parse_handover_record(handover_record_text(*record));
        // ASSERT and not EXPECT, because the next line dereferences the parsed record.
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(handover_record_text(*again), handover_record_text(*record));
    }
    EXPECT_EQ(record->failures, GetParam().failures);
    // A forgotten failure leaves an empty digest, which is how the record says that no executable
    // is being held back.
    EXPECT_EQ(record->failed_sha256, GetParam().remembered ? digest_a : "");
    // One minute after the last outcome, on an automatic check with no release requiring the
    // update. That is the combination in which a remembered failure does hold back, so the
    // decision follows from the memory alone.
    EXPECT_EQ(retry_decision(record, digest_a, noon + 60, StagingRequest::automatic, false),
              GetParam().remembered ? RetryDecision::hold_back : RetryDecision::stage);
}

using O = HandoverOutcome;
// The display names become part of the test names, for which GoogleTest accepts no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FailureMemory,
    testing::Values(MemoryCase{"EndedBeforeConfirming", {O::rolled_back}, 1, true},
                    MemoryCase{"CouldNotStart", {O::not_started}, 1, true},
                    MemoryCase{"NeverConfirmed", {O::unconfirmed}, 1, true},
                    MemoryCase{"SetAsideByTheRecovery", {O::recovered}, 1, true},
                    MemoryCase{"NoDisplay", {O::no_display}, 0, false},
                    MemoryCase{"HelperNotReady", {O::interrupted}, 0, false},
                    MemoryCase{"TwiceInARow", {O::rolled_back, O::unconfirmed}, 2, true},
                    MemoryCase{"KeptAcrossAnInterruption", {O::rolled_back, O::interrupted}, 1, true},
                    MemoryCase{"ForgottenOnceConfirmed", {O::rolled_back, O::rolled_back, O::confirmed}, 0, false},
                    MemoryCase{"ForgottenOnceKeptByTheRecovery", {O::unconfirmed, O::kept_by_recovery}, 0, false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The count belongs to one digest. Two failures of digest_a give 2, then the first failure of
// digest_b replaces the remembered digest and restarts at 1 instead of reaching 3.
TEST(FailureMemory, AnotherExecutableStartsTheCountAgain) {
    auto record = record_outcome(std::nullopt, O::rolled_back, "", digest_a, 7, noon);
    record = record_outcome(record, O::rolled_back, "", digest_a, 7, noon);
    record = record_outcome(record, O::rolled_back, "", digest_b, 8, noon);
    EXPECT_EQ(record.failures, 1u);
    EXPECT_EQ(record.failed_sha256, digest_b);
    // A confirmation of another executable leaves the memory of this one.
    record = record_outcome(record, O::confirmed, "", digest_a, 7, noon);
    // The confirmation was about digest_a while digest_b is the remembered one. Erasing here would
    // let an executable that failed be staged again at the next automatic check.
    EXPECT_EQ(record.failed_sha256, digest_b);
}

// One question put to retry_decision after digest_a failed at noon. seconds_after may be negative,
// for a clock that was set back.
struct RetryCase {
    const char* name;
    std::int64_t seconds_after;
    StagingRequest request;
    bool required;
    std::string sha256;
    RetryDecision decision;
};

class RetryAfterAFailedStart : public testing::TestWithParam<RetryCase> {};

// Holding back needs four things at once: the same digest as the failed one, an automatic request,
// no release that requires the update, and an elapsed time from 0 up to but not including the
// hold. The table changes these one at a time around the held case.
TEST_P(RetryAfterAFailedStart, HoldsBackOnlyAutomaticChecksForADay) {
    const auto record = record_outcome(std::nullopt, O::rolled_back, "", digest_a, 7, noon);
    EXPECT_EQ(retry_decision(record, GetParam().sha256, noon + GetParam().seconds_after, GetParam().request,
                             GetParam().required),
              GetParam().decision);
}

// The hold is taken from the code under test, so the two boundary cases follow it if it changes:
// day - 1 still holds back, day itself stages again.
constexpr std::int64_t day = failed_candidate_hold_seconds;
// ClockSetBack asks 3600 seconds before the recorded failure. A time in the future must not hold,
// otherwise a clock corrected backwards could block the update for far longer than the hold.
INSTANTIATE_TEST_SUITE_P(
    Decisions, RetryAfterAFailedStart,
    testing::Values(RetryCase{"RightAfter", 0, StagingRequest::automatic, false, digest_a, RetryDecision::hold_back},
                    RetryCase{"JustBeforeADay", day - 1, StagingRequest::automatic, false, digest_a,
                              RetryDecision::hold_back},
                    RetryCase{"ADayLater", day, StagingRequest::automatic, false, digest_a, RetryDecision::stage},
                    RetryCase{"AskedByThePlayer", 0, StagingRequest::asked, false, digest_a, RetryDecision::stage},
                    RetryCase{"NeededByARelease", 0, StagingRequest::automatic, true, digest_a, RetryDecision::stage},
                    RetryCase{"AnotherExecutable", 0, StagingRequest::automatic, false, digest_b,
                              RetryDecision::stage},
                    RetryCase{"ClockSetBack", -3600, StagingRequest::automatic, false, digest_a,
                              RetryDecision::stage}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A damaged handover.txt is treated like a missing one, and a missing one stages. The record can
// delay an update but its loss must not prevent one.
TEST(FailureMemory, NoRecordOrAnUnreadableOneHoldsNothingBack) {
    EXPECT_EQ(retry_decision(std::nullopt, digest_a, noon, StagingRequest::automatic, false), RetryDecision::stage);
    const std::string text =
        handover_record_text(record_outcome(std::nullopt, O::rolled_back, "fermee", digest_a, 7, noon));
    // Each text breaks one rule: empty, cut by its last byte, no key at all, an unknown outcome, a
    // missing time, a time with a trailing letter, and a digest in upper case.
    for (const std::string& spoiled : std::vector<std::string>{
             std::string(), text.substr(0, text.size() - 1), std::string(64, 'a'), "outcome=gone\ntime=1\n",
             "outcome=rolled-back\n", "outcome=rolled-back\ntime=12x\n",
          "outcome=rolled-back\ntime=1\nfailed-sha256=" + std::string(64, 'A') + "\n"}) {
        EXPECT_FALSE(parse_handover_record(spoiled).has_value()) << spoiled;
    }
    // A reason with line breaks stays one line.
    const auto record = record_outcome(std::nullopt, O::interrupted, "a\nb\rc", "", 0, noon);
    // The record holds one key=value pair on a line, so a raw line break in the reason would start
    // a new line and spoil the record. The line feed and the carriage return each become one
    // space: "a\nb\rc" reads back as "a b c".
    EXPECT_EQ(parse_handover_record(handover_record_text(record))->reason, "a b c");
}

// What a recovery finds: the digest named by a confirmation, if there is one, and the digest of
// the installed executable. The candidate of the interrupted update is digest_a in each case.
struct KeepCase {
    const char* name;
    std::optional<std::string> confirmed;
    std::string installed;
    bool kept;
};

class RecoveryAfterALateConfirmation : public testing::TestWithParam<KeepCase> {};

// The new executable stays only when the confirmed, the installed and the candidate digest are all
// equal. In AnotherExecutableInPlace the first two agree on digest_b, yet the candidate is
// digest_a, so that confirmation does not speak for this update.
TEST_P(RecoveryAfterALateConfirmation, KeepsOnlyTheConfirmedCandidate) {
    // The view points into the test's parameter, which outlives the call. The explicit optional
    // type is needed because the two branches of the conditional would otherwise have no common
    // type.
    const std::optional<std::string_view> confirmed =
        GetParam().confirmed ? std::optional<std::string_view>(*GetParam().confirmed) : std::nullopt;
    EXPECT_EQ(recovery_keeps_new(confirmed, GetParam().installed, digest_a), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Records, RecoveryAfterALateConfirmation,
                         testing::Values(KeepCase{"ConfirmedCandidateInPlace", digest_a, digest_a, true},
                                         KeepCase{"NoConfirmation", std::nullopt, digest_a, false},
                                         KeepCase{"AnEarlierVersionsConfirmation", digest_b, digest_a, false},
                                         KeepCase{"AnotherExecutableInPlace", digest_b, digest_b, false}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// An installation folder with an update already published on a transport in memory. The update is
// one version above the running patcher and accepts it as its minimum, so a plain stage() succeeds
// and each test spoils just the part it is about.
class Staging : public testing::Test {
protected:
    Staging() {
        // The self folder is not created here: staging has to make it. Tests that plant files in
        // it beforehand create it themselves.
        fs::create_directories(dir / L".valmorine");
        // newer is declared last, but all members are initialised before the constructor's body
        // runs, so it can be used here.
        publish(newer, patcher_version + 1, patcher_version);
    }

    // The size and digest in the descriptor come from the same bytes that are served, and the
    // signature covers exactly this text. The object is filed under its digest, so publishing
    // other bytes adds a second object and replaces the descriptor and signature.
    void publish(const std::string& executable, std::uint32_t version, std::uint32_t min_version) {
        const std::string text = self_descriptor_text(version, min_version, executable.size(), sha256_hex(executable));
        transport.add_metadata("self.rpm", text);
        transport.add_metadata("self.sig", test::sign_with_test_key(text));
        transport.add_object(sha256_hex(executable), executable);
    }

    // The predicate answers that nobody cancelled and the progress goes nowhere, so an exception
    // from here comes from the staging's own rules or from the transport.
    void stage() {
        stage_self_update(
            dir.path(), transport, test::test_public_key(), [] { return false; }, [](const Progress&) {});
    }

    fs::path self(const std::wstring& name) const { return dir / L".valmorine" / L"self" / name; }

    test::TempDir dir;
    test::FakeTransport transport;
    const std::string newer = test::patterned_bytes(300000);
};

// The staged files must be enough by themselves, because the process that later applies or
// confirms the update reads them from disk. The pending file is therefore split and its signature
// verified again with the test key, rather than only compared with the published text.
TEST_F(Staging, StagesTheCandidateWithItsSignedDescriptor) {
    stage();
    EXPECT_EQ(test::read_bytes(self(L"candidate.bin")), newer);
    const SignedText pending = split_signed_text(test::read_bytes(self(L"pending")), "refused");
    EXPECT_EQ(pending.text,
              self_descriptor_text(patcher_version + 1, patcher_version, newer.size(), sha256_hex(newer)));
    EXPECT_NO_THROW(parse_self_descriptor(pending.text, pending.signature, test::test_public_key(), {}));
    // No working file may remain under this name once pending itself is in place.
    EXPECT_FALSE(fs::exists(self(L"pending.next")));
}

TEST_F(Staging, ResumesAnInterruptedDownload) {
    fs::create_directories(self(L""));
    test::write_bytes(self(L"candidate.bin"), newer.substr(0, 1000));
    // candidate.for ties the partial bytes to the digest and size of one executable. Here it
    // matches the published one, so the first 1000 bytes belong to it and the result must still be
    // the complete 300000.
    test::write_bytes(self(L"candidate.for"), candidate_binding(sha256_hex(newer), newer.size()));
    stage();
    EXPECT_EQ(test::read_bytes(self(L"candidate.bin")), newer);
}

// previous.bin may be the only copy of the patcher that worked. There is no ready.json here to say
// that the new one was confirmed, so staging stops before it asks for the object or writes
// pending.
TEST_F(Staging, RefusesWhileABackupWaitsForRecovery) {
    fs::create_directories(self(L""));
    test::write_bytes(self(L"previous.bin"), "old");
    EXPECT_EQ(test::error_message([&] { stage(); }),
              "Sauvegarde executable presente : effectuer la recuperation avant une nouvelle mise a jour");
    EXPECT_TRUE(transport.requested.empty());
    EXPECT_FALSE(fs::exists(self(L"pending")));
}

TEST_F(Staging, DeletesACandidateOfAnotherDigest) {
    // The object served under the descriptor's digest holds other bytes of the same size.
    std::string altered = newer;
    // One flipped bit leaves the size right, so only the digest can tell. This transport gives the
    // same altered bytes however often it is asked, so staging ends in an error; a single wrong
    // answer is the case of WrongThenRight below.
    altered[1000] ^= 1;
    transport.add_object(sha256_hex(newer), altered);
    EXPECT_EQ(test::error_message([&] { stage(); }), "Integrite executable invalide");
    EXPECT_FALSE(fs::exists(self(L"candidate.bin")));
    EXPECT_FALSE(fs::exists(self(L"pending")));
}

// A server that answers wrongly a number of times (another object's bytes, a page), then right.
struct WrongThenRight final : test::FakeTransport {
    // Number of wrong answers still to give. With 1, the first download gets the wrong answer and
    // the second the real object.
    int wrong = 1;
    std::string answer;
    // The wrong answer returns normally, as a completed download would. The transport reports no
    // failure, so it is the staging that has to find the mismatch.
    void download_object(const FileEntry& entry, const fs::path& temporary, const CancelPredicate& cancelled,
                         const ProgressCallback& progress) override {
        if (wrong-- > 0) {
            // The base class is not called on this path, so the request is recorded here for the
            // count in the test to include it.
            requested.push_back(entry.path);
            test::write_bytes(temporary, answer);
            return;
        }
        FakeTransport::download_object(entry, temporary, cancelled, progress);
    }
};

TEST_F(Staging, AWrongAnswerIsFetchedWholeAgainAndNeverRemembered) {
    // Two kinds of wrong answer: a short page, whose size already differs, and an object of the
    // right size with one bit changed, which only its digest gives away.
    for (const std::string& answer : {std::string("<html>503 Service busy</html>"), [&] {
             std::string flipped = newer;
             flipped[5000] ^= 1;
             return flipped;
         }()}) {
        // Each answer gets its own folder and server, so that nothing staged by the first pass can
        // satisfy the second.
        test::TempDir other;
        fs::create_directories(other / L".valmorine");
        WrongThenRight server;
        server.answer = answer;
        const std::string text = self_descriptor_text(patcher_version + 1, patcher_version, newer.size(), sha256_hex(newer));
        server.add_metadata("self.rpm", text);
        server.add_metadata("self.sig", test::sign_with_test_key(text));
        server.add_object(sha256_hex(newer), newer);
        stage_self_update(
            other.path(), server, test::test_public_key(), [] { return false; }, [](const Progress&) {});
        EXPECT_EQ(test::read_bytes(other / L".valmorine" / L"self" / L"candidate.bin"), newer);
        // Exactly two: the wrong answer and one complete repeat within the same call. More would
        // mean that the good bytes were not accepted at once.
        EXPECT_EQ(server.requested.size(), 2u);
        // handover.txt is where a failed executable is remembered. A bad transfer says nothing
        // about the executable, and a record here could hold a good version back from later
        // automatic checks.
        EXPECT_FALSE(fs::exists(other / L".valmorine" / L"self" / L"handover.txt"));
    }
}

// A partial candidate of one publication, then the operator publishes another executable: the
// old bytes are not resumed onto the new object (nginx would answer the range). With the record
// of the descriptor that started it, and without one (a partial left by an earlier patcher).
class PartialOfAnotherPublication : public testing::TestWithParam<bool> {};

// Both executables have 300000 bytes and differ only in byte 0. Resuming at 23783 would therefore
// give a file of the right size whose first byte is wrong, so neither the size nor the served
// range could reveal the mix.
TEST_P(PartialOfAnotherPublication, IsNotResumed) {
    test::TempDir dir;
    test::NginxOrigin origin;
    std::string first = test::patterned_bytes(300000);
    first[0] ^= 1;
    const std::string next = test::patterned_bytes(300000);
    const std::string text = self_descriptor_text(patcher_version + 1, patcher_version, next.size(), sha256_hex(next));
    test::write_bytes(origin.folder() / L"self.rpm", text);
    test::write_bytes(origin.folder() / L"self.sig", test::sign_with_test_key(text));
    test::write_bytes(origin.folder() / L"objects" / widen_ascii(sha256_hex(next)), next);
    const fs::path self = dir / L".valmorine" / L"self";
    fs::create_directories(self);
    test::write_bytes(self / L"candidate.bin", first.substr(0, 23783));
    // With the parameter true, candidate.for names the first executable and contradicts the new
    // descriptor. With false there is no binding at all, and bytes of unknown origin must be
    // dropped just the same.
    if (GetParam()) test::write_bytes(self / L"candidate.for", candidate_binding(sha256_hex(first), first.size()));

    WinTransport transport(origin.url(), OriginMode::development);
    stage_self_update(
        dir.path(), transport, test::test_public_key(), [] { return false; }, [](const Progress&) {});
    EXPECT_EQ(test::read_bytes(self / L"candidate.bin"), next);
    // The binding must follow the new bytes. Left on the first executable, it would describe a
    // candidate that is no longer there.
    EXPECT_EQ(test::read_bytes(self / L"candidate.for"), candidate_binding(sha256_hex(next), next.size()));
    EXPECT_FALSE(fs::exists(self / L"handover.txt"));
}

INSTANTIATE_TEST_SUITE_P(Records, PartialOfAnotherPublication, testing::Bool(),
                         [](const auto& test_case) { return test_case.param ? "Bound" : "Unbound"; });

// The same through the real transport against nginx, where the object served under the
// descriptor's digest has another size: the server says so before the download ends. The
// partial goes, the object is asked for whole again within the check, and nothing is held
// against the executable. A missing object (a publication still being copied) keeps a partial
// candidate for the next check.
struct ServedCase {
    const char* name;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing. It gets the real executable and returns what the server should hold in its place.
    std::string (*served)(const std::string& executable);  // nothing served when it gives ""
    std::size_t held;                                      // bytes of candidate.bin before staging
    bool discarded;                                        // candidate.bin is gone afterwards
    // The exact message. It separates an object that is wrong, where the partial is dropped, from
    // one that is merely absent, where the partial keeps its value.
    const char* failure;
};

class StagingFromTheServer : public testing::TestWithParam<ServedCase> {};

TEST_P(StagingFromTheServer, NothingIsRememberedOfATransfer) {
    test::TempDir dir;
    test::NginxOrigin origin;
    const std::string executable = test::patterned_bytes(300000);
    const std::string digest = sha256_hex(executable);
    const std::string text = self_descriptor_text(patcher_version + 1, patcher_version, executable.size(), digest);
    test::write_bytes(origin.folder() / L"self.rpm", text);
    test::write_bytes(origin.folder() / L"self.sig", test::sign_with_test_key(text));
    const std::string served = GetParam().served(executable);
    // An empty result writes no file, so nginx has no such object to serve. Writing an empty file
    // instead would test an object of size 0.
    if (!served.empty()) test::write_bytes(origin.folder() / L"objects" / widen_ascii(digest), served);
    const fs::path self = dir / L".valmorine" / L"self";
    fs::create_directories(self);
    // The held bytes are a true prefix and the binding matches the descriptor, so staging has
    // every reason to resume. What happens next depends on the server's answer alone.
    if (GetParam().held != 0) {
        test::write_bytes(self / L"candidate.bin", executable.substr(0, GetParam().held));
        test::write_bytes(self / L"candidate.for", candidate_binding(digest, executable.size()));
    }

    WinTransport transport(origin.url(), OriginMode::development);
    EXPECT_EQ(test::error_message([&] {
                  stage_self_update(
                      dir.path(), transport, test::test_public_key(), [] { return false; }, [](const Progress&) {});
              }),
              GetParam().failure);
    EXPECT_FALSE(fs::exists(self / L"handover.txt"));
    if (GetParam().discarded) {
        EXPECT_FALSE(fs::exists(self / L"candidate.bin"));
    } else if (GetParam().held != 0) {
        // The partial must be untouched, neither shortened nor extended by an error page, since
        // the next check resumes from its length.
        EXPECT_EQ(test::read_bytes(self / L"candidate.bin"), executable.substr(0, GetParam().held));
    }
    EXPECT_FALSE(fs::exists(self / L"pending"));
}

// The descriptor says 300000 bytes. Longer serves 300001 and Shorter 299999; ShorterWhileResuming
// asks from offset 1000 and learns of the 299999 from the range in the answer.
INSTANTIATE_TEST_SUITE_P(
    Objects, StagingFromTheServer,
    testing::Values(ServedCase{"Longer", [](const std::string& e) { return e + "x"; }, 0, true,
                               "Integrite executable invalide"},
                    ServedCase{"Shorter", [](const std::string& e) { return e.substr(0, e.size() - 1); }, 0, true,
                               "Integrite executable invalide"},
                    // A page where the object should be.
                    ServedCase{"APage", [](const std::string&) { return std::string("<html>busy</html>"); }, 0, true,
                               "Integrite executable invalide"},
                    // A resumed download: the range nginx answers names the other size.
                    ServedCase{"ShorterWhileResuming", [](const std::string& e) { return e.substr(0, e.size() - 1); },
                               1000, true, "Integrite executable invalide"},
                    ServedCase{"Missing", [](const std::string&) { return std::string(); }, 1000, false,
                               "Objet indisponible ou statut HTTP invalide"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// What a helper leaves when it is stopped while it cleans up after the new version confirmed:
// the new executable in place, named by "ready.json", with the backup and its records beside it.
struct LeftoverCase {
    const char* name;
    bool confirmed;  // "ready.json" names the installed executable
    const char* outcome;
};

// Staging already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in testing::Test a second time.
class StagingBesideABackup : public Staging, public testing::WithParamInterface<LeftoverCase> {};

// The two cases differ only in the digest that ready.json names. When it is the digest of the
// installed file, the backup is no longer needed: it goes with its record and the new update is
// staged. Otherwise the backup may still have to be restored, and staging refuses.
TEST_P(StagingBesideABackup, OnlyABackupOfAConfirmedUpdateIsDropped) {
    const std::string installed = "the confirmed patcher";
    test::write_bytes(dir / L"ValmorinePatcher.exe", installed);
    fs::create_directories(self(L""));
    test::write_bytes(self(L"previous.bin"), "the patcher it replaced");
    test::write_bytes(self(L"previous.sha256"), sha256_hex("the patcher it replaced"));
    // This is not a framed descriptor. The confirmed case must succeed all the same, so a leftover
    // pending file must not be able to stop a new staging.
    test::write_bytes(self(L"pending"), "the descriptor of the confirmed patcher");
    test::write_bytes(self(L"ready.json"),
                      ready_record(patcher_version, 4321, sha256_hex(GetParam().confirmed ? installed : "another")));

    EXPECT_EQ(test::error_message([&] { stage(); }), GetParam().outcome);
    // Staging prepares files beside the installed patcher and leaves the patcher itself as it is,
    // whether it succeeds or refuses.
    EXPECT_EQ(test::read_bytes(dir / L"ValmorinePatcher.exe"), installed);
    EXPECT_EQ(fs::exists(self(L"previous.bin")), !GetParam().confirmed);
    EXPECT_EQ(fs::exists(self(L"previous.sha256")), !GetParam().confirmed);
    EXPECT_EQ(fs::exists(self(L"candidate.bin")), GetParam().confirmed);
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, StagingBesideABackup,
    testing::Values(LeftoverCase{"Confirmed", true, test::no_error},
                    LeftoverCase{
                        "NeverConfirmed", false,
                        "Sauvegarde executable presente : effectuer la recuperation avant une nouvelle mise a jour"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct PolicyCase {
    const char* name;
    std::uint32_t version;
    std::uint32_t min_version;
};

class StagingPolicy : public Staging, public testing::WithParamInterface<PolicyCase> {};

// The offered version must be above the running one and its minimum must not be.
// MinimumAboveRunning is newer, yet it asks for a patcher one version above this one. The
// fixture's own update, whose minimum equals the running version, shows that equality is accepted.
TEST_P(StagingPolicy, OnlyAStrictlyNewerPatcherIsStaged) {
    publish(newer, GetParam().version, GetParam().min_version);
    EXPECT_EQ(test::error_message([&] { stage(); }), "Version executable incompatible ou ancienne");
    // The versions are judged from the descriptor alone, so a refused update costs no download of
    // the executable.
    EXPECT_TRUE(transport.requested.empty());
    EXPECT_FALSE(fs::exists(self(L"pending")));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, StagingPolicy,
                         testing::Values(PolicyCase{"Same", patcher_version, patcher_version},
                                         PolicyCase{"Older", patcher_version - 1, 1},
                                         PolicyCase{"MinimumAboveRunning", patcher_version + 1, patcher_version + 1}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(Staging, WaitsWhileGamesRun) {
    // The shared lock plays a running game and is held until the test ends. Staging reports this
    // by an exception type of its own, not by a message, and before any object is requested.
    const SessionLock game(dir.path(), SessionLockMode::shared);
    EXPECT_THROW(stage(), SessionsActive);
    EXPECT_TRUE(transport.requested.empty());
}

// This test program plays the new patcher: the staged descriptor names its own file.
class Confirmation : public testing::Test {
protected:
    Confirmation() { fs::create_directories(dir / L".valmorine" / L"self"); }

    // The size of 1000 is not that of this program's file. The confirmation is decided by digest
    // and version, which the tests vary.
    void stage_descriptor(const std::string& sha256, std::uint32_t version) {
        const std::string text = self_descriptor_text(version, patcher_version, 1000, sha256);
        test::write_bytes(dir / L".valmorine" / L"self" / L"pending",
                          signed_text_bytes(test::sign_with_test_key(text), text));
    }

    // The empty third argument means that no replaced key is given, so the staged descriptor has
    // to verify with the test key itself.
    void confirm() { confirm_self_ready(dir.path(), test::test_public_key(), {}, helper_id); }

    fs::path ready() const { return dir / L".valmorine" / L"self" / L"ready.json"; }

    test::TempDir dir;
    const std::string own_digest = sha256_file_hex(own_executable_path());
    // An id no helper has: the event name is this test's own.
    const std::uint32_t helper_id = 0x7F000000u + GetCurrentProcessId();
};

TEST_F(Confirmation, WritesTheRecordAndSignalsTheHelper) {
    stage_descriptor(own_digest, patcher_version);
    // The event must exist before the confirmation runs, as it does when a helper waits: the two
    // sides meet only through the name made from the helper's id.
    const UniqueHandle event = create_self_event(self_ready_event_name(helper_id));
    ASSERT_TRUE(event);
    confirm();
    // A timeout of 0 asks whether the event is already set. The signal has to be given by the time
    // the confirmation returns.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(test::read_bytes(ready()), ready_record(patcher_version, GetCurrentProcessId(), own_digest));
}

// The helper stopped waiting (or was stopped) after the swap: the confirmation still counts,
// and the backup it left goes, so that no recovery undoes the good version.
TEST_F(Confirmation, ALateConfirmationCountsAndTheBackupGoes) {
    stage_descriptor(own_digest, patcher_version);
    // The installed file must have the digest that the confirmation names, so this program's own
    // file is put in place. No event is created in this test, which stands for a helper that is
    // gone.
    fs::copy_file(own_executable_path(), dir / L"ValmorinePatcher.exe");
    const fs::path self = dir / L".valmorine" / L"self";
    test::write_bytes(self / L"previous.bin", "the replaced patcher");
    test::write_bytes(self / L"previous.sha256", sha256_hex("the replaced patcher"));
    confirm();
    EXPECT_EQ(test::read_bytes(ready()), ready_record(patcher_version, GetCurrentProcessId(), own_digest));
    // All three go together. A backup left behind would make the next staging refuse or a recovery
    // start, and a leftover pending would still announce a swap.
    for (const wchar_t* gone : {L"previous.bin", L"previous.sha256", L"pending"}) {
        EXPECT_FALSE(fs::exists(self / gone)) << fs::path(gone).string();
    }
    // With no helper left to note the result, the confirming patcher writes the outcome itself. A
    // confirmed outcome also erases a remembered failure of the same digest.
    const auto record = parse_handover_record(test::read_bytes(self / L"handover.txt"));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->outcome, HandoverOutcome::confirmed);
    EXPECT_EQ(record->sha256, own_digest);
    EXPECT_NE(test::read_bytes(dir / L".valmorine" / L"patcher.log").find("nouvelle version installee"),
              std::string::npos);
}

TEST_F(Confirmation, RefusesAnExecutableThatIsNotTheStagedOne) {
    const UniqueHandle event = create_self_event(self_ready_event_name(helper_id));
    // First a foreign digest with the right version, then the right digest with a version one too
    // high. Either mismatch alone has to be enough.
    for (const auto& [digest, version] :
         {std::pair{sha256_hex("other bytes"), patcher_version}, std::pair{own_digest, patcher_version + 1}}) {
        stage_descriptor(digest, version);
        EXPECT_EQ(test::error_message([&] { confirm(); }), "Version effective de l'executable incoherente");
        // Still not signalled and no ready.json. A helper must not be told that the update
        // succeeded by a patcher that then refuses, and the event is shared by both passes, so an
        // early signal would show here.
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
        EXPECT_FALSE(fs::exists(ready()));
    }
}

// The patcher of a key change confirms what the patcher it replaced staged, signed with that
// patcher's key; the key it trusts now could not read it.
TEST_F(Confirmation, APatcherOfAKeyChangeConfirmsWhatThePreviousKeyStaged) {
    stage_descriptor(own_digest, patcher_version);
    const UniqueHandle event = create_self_event(self_ready_event_name(helper_id));
    // With only the new key the signature does not verify, and nothing is written. That leaves the
    // same staged state for the second attempt.
    EXPECT_EQ(test::error_message([&] { confirm_self_ready(dir.path(), test::other_public_key(), {}, helper_id); }),
              "Signature de mise a jour executable invalide");
    EXPECT_FALSE(fs::exists(ready()));
    // The same call with the replaced key as third argument succeeds, so the previous key is what
    // makes the difference.
    confirm_self_ready(dir.path(), test::other_public_key(), test::test_public_key(), helper_id);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(test::read_bytes(ready()), ready_record(patcher_version, GetCurrentProcessId(), own_digest));
}

TEST_F(Confirmation, RefusesAPendingFileOfAnotherShape) {
    stage_descriptor(own_digest, patcher_version);
    std::string pending = test::read_bytes(dir / L".valmorine" / L"self" / L"pending");
    // Position 128 is the separator after the signature's 128 digits. The signature and the text
    // are both intact, but the framing is checked too.
    pending[128] = '\r';
    test::write_bytes(dir / L".valmorine" / L"self" / L"pending", pending);
    EXPECT_EQ(test::error_message([&] { confirm(); }), "Descriptor de redemarrage invalide");
    // A missing file has its own message, distinct from a file of the wrong shape.
    fs::remove(dir / L".valmorine" / L"self" / L"pending");
    EXPECT_EQ(test::error_message([&] { confirm(); }), "Fichier absent ou trop grand");
}

// The helper copy is written as a file of its own and held, unchangeable, until it has started.
class HeldCopy : public testing::Test {
protected:
    fs::path copy() const { return dir / L"self-helper.exe"; }

    test::TempDir dir;
    const fs::path program = test::program_folder() / L"stub_patcher.exe";
};

// Two hard links are two names for the same data. Opening the existing name and writing into it
// would change outside.bin as well, so the old name has to be removed and a new file created.
TEST_F(HeldCopy, AHardLinkInItsPlaceIsReplacedNotWrittenThrough) {
    const fs::path outside = dir / L"outside.bin";
    test::write_bytes(outside, "a file of someone else");
    ASSERT_TRUE(CreateHardLinkW(copy().c_str(), outside.c_str(), nullptr));
    { const UniqueFile held = write_held_copy(program, copy()); }
    // The inner scope has closed the held handle by now, so these reads do not depend on how it
    // shares the file.
    EXPECT_EQ(test::read_bytes(outside), "a file of someone else");
    EXPECT_EQ(test::read_bytes(copy()), test::read_bytes(program));
}

TEST_F(HeldCopy, NothingChangesItWhileHeldAndItStillStarts) {
    UniqueFile held = write_held_copy(program, copy());
    ASSERT_TRUE(held);
    // This open shares everything itself, so its failure comes from the held handle, which does
    // not allow another writer.
    const UniqueFile writer(CreateFileW(copy().c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer);
    // Deleting and renaming both need delete access, which the held handle does not share either.
    // Without this the file could be swapped under the same name between the writing and the
    // start.
    EXPECT_FALSE(DeleteFileW(copy().c_str()));
    EXPECT_FALSE(MoveFileExW(copy().c_str(), (dir / L"moved.exe").c_str(), MOVEFILE_REPLACE_EXISTING));

    // The stub writes its process id in its working folder and ends with 3.
    const UniqueHandle started = start_patcher_process(copy(), L"", dir.path());
    ASSERT_EQ(WaitForSingleObject(started.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    GetExitCodeProcess(started.get(), &code);
    EXPECT_EQ(code, 3u);
    EXPECT_TRUE(fs::exists(dir / L"stub-pid.txt"));

    // By now the started process has ended, so only the held handle can still block deletion. That
    // it works after the reset shows that the hold ends with the handle and leaves no lasting
    // protection on the file.
    held.reset();
    EXPECT_TRUE(DeleteFileW(copy().c_str()));
}

TEST(HelperCleanup, KeepsTheCopyWhileASwapIsPendingOrABackupWaits) {
    test::TempDir dir;
    const fs::path helper = dir / L".valmorine" / L"self-helper.exe";
    fs::create_directories(dir / L".valmorine" / L"self");
    test::write_bytes(helper, "helper");
    // Each record is enough by itself. It is removed at the end of its pass, so that the second
    // pass does not keep the helper because of the first record.
    for (const wchar_t* record : {L"pending", L"previous.bin"}) {
        test::write_bytes(dir / L".valmorine" / L"self" / record, "x");
        clean_self_helper(dir.path());
        EXPECT_TRUE(fs::exists(helper)) << fs::path(record).string();
        fs::remove(dir / L".valmorine" / L"self" / record);
    }
    clean_self_helper(dir.path());
    EXPECT_FALSE(fs::exists(helper));

    // A folder now has the helper's name. The cleanup must neither remove it nor throw, since it
    // runs at start-up.
    fs::create_directories(helper);
    clean_self_helper(dir.path());
    EXPECT_TRUE(fs::is_directory(helper));
}

TEST(HelperLocation, OnlyTheCopyInTheStateFolderIsTheHelper) {
    // The installation is the folder above .valmorine. The file name is compared without regard to
    // letter case, as SELF-HELPER.EXE shows.
    EXPECT_EQ(helper_installation(L"C:\\Games\\V\\.valmorine\\SELF-HELPER.EXE", "misplaced"),
              fs::path(L"C:\\Games\\V"));
    // Wrong in one respect each: not inside the state folder, the state folder in another letter
    // case, and another program inside it. Unlike the file name, the folder name must match
    // exactly.
    for (const wchar_t* path : {L"C:\\Games\\V\\self-helper.exe", L"C:\\Games\\V\\.Valmorine\\self-helper.exe",
                                L"C:\\Games\\V\\.valmorine\\ValmorinePatcher.exe"}) {
        EXPECT_EQ(test::error_message([&] { helper_installation(path, "misplaced"); }), "misplaced")
            << fs::path(path).string();
    }
}

}  // namespace
}  // namespace valmorine
