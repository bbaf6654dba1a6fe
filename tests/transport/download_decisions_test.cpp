// The object download's decisions, driven without a network.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "support/test_support.h"
#include "transport/object_download.h"
#include "transport/read_size.h"

namespace valmorine {
namespace {

using std::chrono::milliseconds;
using test::error_message;
using test::no_error;

// The top of the 64-bit range serves as an input that would make a careless sum wrap, and as a
// start value that no accepted answer in the tables gives.
constexpr std::uint64_t max64 = UINT64_MAX;

// The pace of the last bytes, projected over a quarter of a second, gives the size of the next
// read, capped at the block. 8192 bytes in 125000 us is 65536 bytes a second, so the answer is
// 16384. In 250000 us the same bytes project to only 8192 and the answer is 0, so the cut between
// the two ways of reading lies somewhere above 8192 and no higher than 16384.
TEST(DownloadDecisions, ReadsAskForABlockOnlyWhileTheBodyFlows) {
    using std::chrono::microseconds;
    struct Case {
        std::uint64_t bytes;
        std::int64_t elapsed_us;
        // Zero means no direct read: the caller takes what has already arrived instead of waiting
        // for a set number of bytes.
        std::uint32_t direct;
    };
    // Two rows guard the arithmetic. No elapsed time must not become a division by zero, and
    // counts as fast unless no byte came either. UINT64_MAX bytes scaled from microseconds to
    // seconds would not fit 64 bits, and a wrapped product could pass for a slow line.
    const Case cases[] = {
        {8192, 200, 65536},        // loopback pace: a whole block at once
        {65536, 2000, 65536},      //
        {8192, 125000, 16384},     // 64 KiB/s: what a quarter of a second brings
        {8192, 250000, 0},         // 32 KiB/s: back to asking what has arrived
        {1, 10000, 0},             // a trickle never gets a read that waits for more
        {0, 0, 0},                 // the end of the body
        {8192, 0, 65536},          // a clock that did not move
        {UINT64_MAX, 1, 65536},    // no overflow
        {100000, 1000000, 25000},  // 100 KB/s: a quarter of a second's worth
    };
    for (const Case& c : cases) {
        EXPECT_EQ(next_direct_read(c.bytes, microseconds(c.elapsed_us), 65536), c.direct)
            << c.bytes << " bytes in " << c.elapsed_us << " us";
    }
    // The answer here is 4096 although a projection of 8192 gave 0 above, so the cut acts on the
    // pace and the cap comes after it.
    EXPECT_EQ(next_direct_read(8192, microseconds(200), 4096), 4096u) << "never more than the block";
}

// The pace of a body's reads, on a made-up clock: (microseconds, body bytes so far) after each
// read, and the direct read asked for after it.
TEST(DownloadDecisions, DirectReadsFollowTheLineNotOneRead) {
    using std::chrono::microseconds;
    struct Read {
        std::int64_t at_us;
        // A running total, not the size of one read: the pace comes from differences between
        // totals, so these values must not decrease within a case.
        std::uint64_t received;
        std::uint32_t direct;
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
    };
    // In each case the first read gives 0, because it only sets the point to measure from. In the
    // 64 KiB/s case the second read adds 8192 bytes in 125000 us, which gives 16384. In the last
    // case the average since the first read is still about 5 MB/s at two seconds, which would ask
    // for a whole block; 0 is expected because only the recent second counts, with its 2000 bytes.
    const std::vector<Case> cases = {
        // The bytes that came with the header block come back at once: they say nothing of
        // the line, and a 2 KB/s line then brings 40 bytes every 20 ms.
        {"header bytes, then 2 KB/s", {{100, 17, 0}, {20100, 57, 0}, {40100, 97, 0}, {3000100, 6017, 0}}},
        {"a full buffer, then 2 KB/s", {{50, 8192, 0}, {20050, 8232, 0}, {1020050, 10232, 0}, {2020050, 12232, 0}}},
        {"loopback", {{50, 8192, 0}, {350, 16384, 65536}, {1350, 81920, 65536}}},
        {"64 KiB/s", {{1000, 8192, 0}, {126000, 16384, 16384}, {376000, 32768, 16384}}},
        // A line that slows down is seen within two seconds (here one).
        {"10 MB/s, then 2 KB/s",
         {{0, 8192, 0},
          {1000, 18192, 65536},
          {1000000, 10000000, 65536},
          {1500000, 10001000, 65536},
          {2000000, 10002000, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own object, since the pace carries earlier reads forward.
        ReadPace pace;
        EXPECT_EQ(pace.direct_read(65536), 0u) << "before any read";
        for (const Read& r : c.reads) {
            // The time is passed in, so the test neither sleeps nor depends on how fast the
            // machine is.
            pace.note(r.received, ReadPace::Clock::time_point(microseconds(r.at_us)));
            EXPECT_EQ(pace.direct_read(65536), r.direct) << "after " << r.received << " bytes at " << r.at_us << " us";
        }
    }
}

// Existence is looked at first, then the held length against the object's size: shorter is
// resumed, equal is checked by digest, longer is thrown away. With a size of 5000, the lengths
// 4999, 5000 and 5001 give the three answers.
TEST(DownloadDecisions, PartialFileAction) {
    struct Case {
        bool exists;
        std::uint64_t held;
        std::uint64_t size;
        PartialAction action;
    };
    // An object of 0 bytes separates the rows that look alike. An existing empty file is already
    // complete and goes to the digest check, while an absent one must still be started so that a
    // file gets created.
    const Case cases[] = {
        {false, 0, 5000, PartialAction::start_fresh},
        {true, 0, 5000, PartialAction::resume},
        {true, 1000, 5000, PartialAction::resume},
        {true, 4999, 5000, PartialAction::resume},
        {true, 5000, 5000, PartialAction::check_digest},
        {true, 5001, 5000, PartialAction::discard},
        {true, 0, 0, PartialAction::check_digest},
        {false, 0, 0, PartialAction::start_fresh},
        {true, 1, 0, PartialAction::discard},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(partial_action(c.exists, c.held, c.size), c.action) << c.exists << " " << c.held << "/" << c.size;
    }
}

// The base path passed in ends with a slash, and the digest follows "objects/" unchanged, with
// nothing else added.
TEST(DownloadDecisions, RequestPathIsTheDigestUnderTheBasePath) {
    const std::string digest(64, 'c');
    EXPECT_EQ(object_request_path(L"/", digest), L"/objects/" + std::wstring(64, L'c'));
    EXPECT_EQ(object_request_path(L"/pub/v2/", digest), L"/pub/v2/objects/" + std::wstring(64, L'c'));
}

// An offset of 0 sends no Range at all, so a fresh download can expect a plain 200. Any other
// offset asks for everything from that byte on, with no last byte named.
TEST(DownloadDecisions, RequestHeadersAskForIdentityAndAnOpenRange) {
    EXPECT_EQ(object_request_headers(0), L"Accept-Encoding: identity\r\n");
    // 25 characters of header and the closing CR LF: a terminator counted by mistake would make it
    // 28.
    EXPECT_EQ(object_request_headers(0).size(), 27u);
    EXPECT_EQ(object_request_headers(1000), L"Accept-Encoding: identity\r\nRange: bytes=1000-\r\n");
    EXPECT_EQ(object_request_headers(max64), L"Accept-Encoding: identity\r\nRange: bytes=18446744073709551615-\r\n");
}

// The returned start is where writing begins, and it need not be the offset asked for: 200 gives 0
// even at offset 1000, while 206 gives the offset back and is refused when the offset was 0.
TEST(DownloadDecisions, StatusDecidesWhereTheBodyStarts) {
    struct Case {
        std::uint32_t status;
        std::uint64_t offset;
        std::uint64_t start;  // when accepted
        bool accepted;
    };
    const Case cases[] = {
        {200, 0, 0, true},       {200, 1000, 0, true},  // a whole object replaces the partial file
        {206, 1000, 1000, true}, {206, 0, 0, false},    // a part nobody asked for
        {204, 0, 0, false},      {301, 0, 0, false},    {302, 1000, 0, false}, {304, 1000, 0, false},
        {404, 0, 0, false},      {416, 1000, 0, false}, {500, 0, 0, false},    {503, 1000, 0, false},
    };
    for (const Case& c : cases) {
        // Starts at a value that no row expects, so a call that returned nothing useful cannot
        // match 0 by luck.
        std::uint64_t start = max64;
        const std::string message = error_message([&] { start = accept_status(c.status, c.offset); });
        if (c.accepted) {
            EXPECT_EQ(message, no_error) << c.status << " at " << c.offset;
            EXPECT_EQ(start, c.start) << c.status << " at " << c.offset;
        } else {
            EXPECT_EQ(message, "Objet indisponible ou statut HTTP invalide") << c.status << " at " << c.offset;
        }
    }
}

// The last position is inclusive, so it is the size minus one: 1000 bytes held out of 5000 leave
// "1000-4999/5000".
TEST(DownloadDecisions, ContentRangeMustBeExactlyTheRemainder) {
    EXPECT_EQ(expected_content_range(1000, 5000), "bytes 1000-4999/5000");
    EXPECT_EQ(expected_content_range(1, 2), "bytes 1-1/2");

    struct Case {
        const char* header;
        std::uint64_t offset;
        std::uint64_t size;
        bool accepted;
    };
    // The match is on the exact text, so a header with the same numbers but an extra space, a
    // leading zero or a capital is refused. The last row needs a rule of its own: at offset 5000
    // of 5000 nothing remains, and building the expected text blindly would give the very same
    // "5000-4999".
    const Case cases[] = {
        {"bytes 1000-4999/5000", 1000, 5000, true},
        {"bytes 4999-4999/5000", 4999, 5000, true},
        {"bytes 1000-4999/*", 1000, 5000, false},
        {"bytes 0-4999/5000", 1000, 5000, false},
        {"", 1000, 5000, false},
        {"bytes 1000-4998/5000", 1000, 5000, false},
        {"bytes 1000-4999/5001", 1000, 5000, false},
        {"bytes 01000-4999/5000", 1000, 5000, false},
        {"bytes  1000-4999/5000", 1000, 5000, false},
        {"bytes 1000 - 4999/5000", 1000, 5000, false},
        {"bytes=1000-4999/5000", 1000, 5000, false},
        {"Bytes 1000-4999/5000", 1000, 5000, false},
        {"bytes 1000-4999/5000 ", 1000, 5000, false},
        {"bytes 1000-/5000", 1000, 5000, false},
        {"bytes 5000-4999/5000", 5000, 5000, false},
    };
    for (const Case& c : cases) {
        const std::string message = error_message([&] { check_content_range(c.header, c.offset, c.size); });
        EXPECT_EQ(message, c.accepted ? no_error : "Content-Range invalide pour reprise") << "\"" << c.header << "\"";
    }
}

// Form is judged before value. Up to 20 digits are accepted, leading zeros included, because the
// largest 64-bit value has 20; a longer text is invalid even when it is all zeros. A well-formed
// number of 20 digits can still be one too many, and that has its own message.
TEST(DownloadDecisions, NumericHeaders) {
    struct Case {
        std::string text;
        std::uint64_t value;
        const char* message;  // no_error when accepted
    };
    const char* invalid = "Entete HTTP numerique invalide";
    const char* too_large = "Entete HTTP hors limites";
    const Case cases[] = {
        {"0", 0, no_error},
        {"5000", 5000, no_error},
        {"0005000", 5000, no_error},
        {"18446744073709551615", max64, no_error},
        {"00000000000000000001", 1, no_error},
        {"18446744073709551616", 0, too_large},
        {"99999999999999999999", 0, too_large},
        {"", 0, invalid},
        {"+5000", 0, invalid},
        {"-1", 0, invalid},
        {" 5000", 0, invalid},
        {"5000 ", 0, invalid},
        {"50 00", 0, invalid},
        {"0x10", 0, invalid},
        {"1e3", 0, invalid},
        {"123456789012345678901", 0, invalid},
        {"000000000000000000000", 0, invalid},
        {"\xd9\xa1", 0, invalid},  // an Arabic-Indic digit is not a decimal digit here
    };
    for (const Case& c : cases) {
        std::uint64_t value = 0;
        EXPECT_EQ(error_message([&] { value = parse_numeric_header(c.text); }), c.message) << c.text;
        if (c.message == no_error) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        // The lenient reading the body's end is judged by takes the same numbers, and no other.
        const std::optional<std::uint64_t> announced = read_decimal_header(c.text);
        // Both readers must agree row by row: where the strict one throws, the lenient one gives
        // an empty optional, so a malformed length is never taken for a number.
        EXPECT_EQ(announced.has_value(), c.message == no_error) << c.text;
        if (announced) {
            EXPECT_EQ(*announced, c.value) << c.text;
        }
    }
}

// The length is compared with the bytes still missing, not with the object's size: for a 5000-byte
// object resumed at 1000, the right value is 4000.
TEST(DownloadDecisions, ContentLengthMustEqualTheMissingBytes) {
    // An absent header arrives as an empty text and passes, although the numeric parser alone
    // refuses an empty text. The presence check must therefore come before the parsing.
    EXPECT_EQ(error_message([] { check_content_length("", 4000); }), no_error);
    EXPECT_EQ(error_message([] { check_content_length("4000", 4000); }), no_error);
    EXPECT_EQ(error_message([] { check_content_length("0", 0); }), no_error);
    EXPECT_EQ(error_message([] { check_content_length("5000", 4000); }), "Taille HTTP incompatible");
    EXPECT_EQ(error_message([] { check_content_length("3999", 4000); }), "Taille HTTP incompatible");
    EXPECT_EQ(error_message([] { check_content_length("+4000", 4000); }), "Entete HTTP numerique invalide");
    EXPECT_EQ(error_message([] { check_content_length("99999999999999999999", 4000); }), "Entete HTTP hors limites");
}

TEST(DownloadDecisions, OnlyTheIdentityEncodingPasses) {
    for (const char* accepted : {"", "identity"}) {
        EXPECT_EQ(error_message([&] { check_content_encoding(accepted); }), no_error) << accepted;
    }
    // The comparison is exact, so case, surrounding spaces and lists are all refused, even where
    // "identity" is part of the value.
    for (const char* refused :
         {"gzip", "br", "deflate", "Identity", "IDENTITY", " identity", "identity ", "identity, gzip"}) {
        EXPECT_EQ(error_message([&] { check_content_encoding(refused); }), "Transformation HTTP interdite") << refused;
    }
}

// Ending exactly at the size is allowed, and so is a block of 0 bytes at the end, which is how the
// end of a body is seen.
TEST(DownloadDecisions, NoBlockGoesPastTheObjectSize) {
    EXPECT_EQ(error_message([] { check_block_fits(0, 5000, 5000); }), no_error);
    EXPECT_EQ(error_message([] { check_block_fits(4999, 1, 5000); }), no_error);
    EXPECT_EQ(error_message([] { check_block_fits(5000, 0, 5000); }), no_error);
    EXPECT_EQ(error_message([] { check_block_fits(0, 0, 0); }), no_error);
    EXPECT_EQ(error_message([] { check_block_fits(max64 - 1, 1, max64); }), no_error);
    // The last row would get past a plain sum: the largest 64-bit value plus 65536 wraps to 65535,
    // which is below the size. The check has to compare without letting the sum overflow.
    for (const auto& [offset, read, size] : {std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>{0, 5001, 5000},
                                             {5000, 1, 5000},
                                             {4999, 65536, 5000},
                                             {0, 1, 0},
                                             {max64, 65536, max64}}) {
        // (copied into the lambda: clang 14 cannot capture a structured binding)
        EXPECT_EQ(error_message([at = offset, got = read, total = size] { check_block_fits(at, got, total); }),
                  "Objet plus grand que le manifeste")
            << offset << "+" << read << "/" << size;
    }
}

// Two waits are enough, because a download makes at most three attempts. The index is the number
// of the failed attempt, from 0.
TEST(DownloadDecisions, RetryWaitsGrow) {
    EXPECT_EQ(retry_wait(0), milliseconds(350));
    EXPECT_EQ(retry_wait(1), milliseconds(700));
}

// The retry layer with scripted attempts.

enum class Ending { success, error, http_error, file_system_error };

struct ScriptedAttempt {
    // Counts restart from 0 in each attempt; adding what earlier attempts received is the retry
    // layer's work.
    std::vector<std::uint64_t> transferred;  // the attempt's own records, in order
    Ending ending;
};

struct RetryCase {
    const char* name;
    std::vector<ScriptedAttempt> attempts;
    // Sets the cancel flag while the attempt is still running, so its failure is met with the flag
    // already up.
    bool cancel_after_first_record;
    // One value is consumed per retry, so a case with two retries needs two values and a case
    // without a retry none.
    std::vector<std::uint64_t> held;  // temporary file size seen before each retry
    // Expected: records as "text done total transferred", waits, failure.
    std::vector<std::string> records;
    std::vector<milliseconds> waits;
    std::string message;
    int attempts_run;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the type
// it prints.
void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class RetryLayer : public ::testing::TestWithParam<RetryCase> {};

std::string describe(const Progress& record) {
    return record.text + " " + std::to_string(record.done) + " " + std::to_string(record.total) + " " +
           std::to_string(record.transferred);
}

// The attempt, the file size and the pause are all replaced by scripted ones, so the order of
// records, the waits and the number of runs can be compared exactly and no time is spent.
TEST_P(RetryLayer, CarriesBytesAndRetriesOnlyWhatItShould) {
    const RetryCase& c = GetParam();
    const FileEntry entry{"data/maps/a.bin", std::string(64, 'a'), 9000};

    int run = 0;
    bool cancel = false;
    const DownloadAttempt attempt = [&](const ProgressCallback& progress) {
        // The index moves on before the attempt ends, so messages count from 1. One attempt more
        // than scripted makes at() throw instead of reading past the end.
        const ScriptedAttempt& script = c.attempts.at(static_cast<std::size_t>(run++));
        for (const std::uint64_t transferred : script.transferred) {
            // `done` shows what the attempt reports passes through untouched.
            progress(Progress{"Telechargement", 7, entry.size, transferred});
            if (c.cancel_after_first_record) cancel = true;
        }
        switch (script.ending) {
            case Ending::success: return;
            case Ending::error: throw Error("attempt " + std::to_string(run));
            case Ending::http_error: throw HttpError(503);
            case Ending::file_system_error:
                // Not one of the program's own errors: it stands for a disk failure, which the
                // retry layer must let through.
                throw std::filesystem::filesystem_error("file_size", std::filesystem::path(L"x.tmp"),
                                                        std::make_error_code(std::errc::io_error));
        }
    };

    std::vector<std::string> records;
    std::vector<milliseconds> waits;
    std::size_t measured = 0;
    // The size is measured only when a retry is due. A measurement that the case did not plan for
    // runs off the end of the list and throws.
    const RetryEnvironment environment{[&] { return c.held.at(measured++); },
                                       [&](milliseconds pause) { waits.push_back(pause); }};

    const std::string message = error_message([&] {
        run_download_attempts(
            entry, attempt, [&] { return cancel; },
            [&](const Progress& record) { records.push_back(describe(record)); }, environment);
    });

    if (c.message == no_error) {
        EXPECT_EQ(message, no_error);
    } else {
        // A part of the text is enough, since the wording around the argument of a
        // filesystem_error differs between standard libraries.
        EXPECT_THAT(message, ::testing::HasSubstr(c.message));
    }
    EXPECT_EQ(run, c.attempts_run);
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(waits, c.waits);
}

// The trailing space joins this text to the numbers, in the same layout that describe() gives.
const std::string retry = "Nouvelle tentative : data/maps/a.bin ";

// In the second case the last count of each failed attempt is carried: 250, then 250 + 50 = 300,
// then 310 and 320. The last count is taken, not the sum of the records. In the fourth case the
// two counters part: 1000 bytes are in the file but none came from the network, so the retry
// record reads "1000 9000 0".
INSTANTIATE_TEST_SUITE_P(
    DownloadDecisions, RetryLayer,
    ::testing::Values(RetryCase{"first_attempt_succeeds",
                                {{{100, 300, 300}, Ending::success}},
                                false,
                                {},
                                {"Telechargement 7 9000 100", "Telechargement 7 9000 300", "Telechargement 7 9000 300"},
                                {},
                                no_error,
                                1},
                      RetryCase{"bytes_of_failed_attempts_are_carried",
                                {{{100, 250}, Ending::error}, {{50}, Ending::error}, {{10, 20, 20}, Ending::success}},
                                false,
                                {250, 300},
                                {"Telechargement 7 9000 100", "Telechargement 7 9000 250", retry + "250 9000 250",
                                 "Telechargement 7 9000 300", retry + "300 9000 300", "Telechargement 7 9000 310",
                                 "Telechargement 7 9000 320", "Telechargement 7 9000 320"},
                                {milliseconds(350), milliseconds(700)},
                                no_error,
                                3},
                      RetryCase{"failure_before_any_byte",
                                {{{}, Ending::error}, {{}, Ending::error}, {{}, Ending::error}},
                                false,
                                {0, 0},
                                {retry + "0 9000 0", retry + "0 9000 0"},
                                {milliseconds(350), milliseconds(700)},
                                "attempt 3",
                                3},
                      RetryCase{"the_third_failure_is_rethrown_unchanged",
                                {{{}, Ending::http_error}, {{}, Ending::http_error}, {{5}, Ending::http_error}},
                                false,
                                {1000, 1000},
                                {retry + "1000 9000 0", retry + "1000 9000 0", "Telechargement 7 9000 5"},
                                {milliseconds(350), milliseconds(700)},
                                "Serveur de mises a jour : HTTP 503",
                                3},
                      RetryCase{"cancellation_is_never_retried",
                                {{{4096}, Ending::error}},
                                true,
                                {},
                                {"Telechargement 7 9000 4096"},
                                {},
                                "attempt 1",
                                1},
                      RetryCase{"other_exceptions_pass_through",
                                {{{10}, Ending::file_system_error}},
                                false,
                                {},
                                {"Telechargement 7 9000 10"},
                                {},
                                "file_size",
                                1}));

// Catching by the derived type proves that the exception was not copied into its base or wrapped
// on the way out, since the status would then be lost. It also shows that a 404 gets three
// attempts like other HTTP failures.
TEST(DownloadDecisions, RethrowsTheSameExceptionObjectType) {
    const FileEntry entry{"a.bin", std::string(64, 'a'), 1};
    int run = 0;
    // The pause does nothing, so the two retries cost no time.
    const RetryEnvironment environment{[] { return std::uint64_t{0}; }, [](milliseconds) {}};
    try {
        run_download_attempts(
            entry,
            [&](const ProgressCallback&) {
                ++run;
                throw HttpError(404);
            },
            [] { return false; }, [](const Progress&) {}, environment);
        ADD_FAILURE() << "no exception";
    } catch (const HttpError& failure) {
        EXPECT_EQ(failure.status(), 404);
    }
    EXPECT_EQ(run, 3);
}

// A missing file counts as 0 bytes instead of raising a failure, which lets a retry report its
// progress before anything was written.
TEST(DownloadDecisions, TemporaryFileSizeIsZeroWhenThereIsNone) {
    test::TempDir folder;
    EXPECT_EQ(temporary_file_size(folder / L"absent.tmp"), 0u);
    test::write_bytes(folder / L"part.tmp", std::string(1234, 'p'));
    EXPECT_EQ(temporary_file_size(folder / L"part.tmp"), 1234u);
}

}  // namespace
}  // namespace valmorine
