// Object downloads against the scripted update server: real requests, real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/handles.h"
#include "doubles/scripted_server.h"
#include "transport/win_transport.h"
#include "transport_expectations.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {

namespace fs = std::filesystem;
using test::error_message;
using test::is_platform_failure;
using test::RecordedRequest;
using test::ScriptedServer;

// The retry records carry this path in their text, so retries() finds them only for entries that
// use it.
constexpr const char* entry_path = "data/maps/object.bin";

// Digest and size both come from the body, so the entry is right for it by construction. Tests
// that need a mismatch build the entry by hand or change what the server sends.
FileEntry entry_for(const std::string& body) { return {entry_path, sha256_hex(body), body.size()}; }

// Has no base path in front, so it suits servers reached through url("/") only; the base path test
// writes its route out.
std::string route(const FileEntry& entry) { return "/objects/" + entry.sha256; }

// A script with one route and its responses (JSON objects, comma-separated).
std::string script_for(const FileEntry& entry, const std::string& responses) {
    // The responses are used in order, and the last one goes on being served when more requests
    // come. A single refused answer therefore covers all three attempts.
    return "{\"" + route(entry) + "\": [" + responses + "]}";
}

// Compares whole header lines, so it pins the name, the spacing and the value as sent, and shows a
// duplicate as 2.
std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Holds the state that one download works on: the file to fill, the cancel flag and the records
// received. The tests change these members before or during a call and then compare the file, the
// records and the server's requests with each other.
class DownloadObject : public ::testing::Test {
protected:
    void download(WinTransport& transport, const FileEntry& entry) {
        // Reads the members at the time of the call, so a test may put in another path or callback
        // first.
        transport.download_object(entry, temporary, cancel, keep);
    }
    std::string failure_of(WinTransport& transport, const FileEntry& entry) {
        // Gives the message of the failure, or no_error when the download went through.
        return error_message([&] { download(transport, entry); });
    }
    std::vector<Progress> with_text(const std::string& text) const {
        std::vector<Progress> found;
        for (const Progress& record : records) {
            if (record.text == text) found.push_back(record);
        }
        return found;
    }
    std::vector<Progress> retries() const { return with_text(std::string("Nouvelle tentative : ") + entry_path); }
    bool temporary_exists() const {
        // The overload with an error code returns false on a failure instead of throwing in the
        // middle of a check.
        std::error_code ignored;
        return fs::exists(temporary, ignored);
    }

    // Must stay above the path below: members are initialised in the order of their declaration,
    // and the path is built from this folder.
    test::TempDir staging;
    fs::path temporary = staging / L"object.bin.part";
    bool cancelled = false;
    std::vector<Progress> records;
    // Looks at the flag on each call, so a progress callback can cancel a download that is already
    // running.
    CancelPredicate cancel = [this] { return cancelled; };
    ProgressCallback keep = [this](const Progress& record) { records.push_back(record); };
};

// The "Telechargement" records of one attempt that started with `resumed` bytes in the file
// and no earlier failure: after every read, the final read of 0 bytes included.
void expect_block_records(const std::vector<Progress>& records, std::uint64_t resumed, std::uint64_t size) {
    // Guards the look at the last record but one further down. It leaves only this helper, not the
    // calling test. An empty object, which gives a single record, cannot be checked here.
    ASSERT_GE(records.size(), 2u);
    std::uint64_t previous = resumed;
    for (const Progress& record : records) {
        EXPECT_EQ(record.text, "Telechargement");
        EXPECT_EQ(record.total, size);
        EXPECT_GE(record.done, previous);
        // One record covers at most one block. The subtraction is unsigned, so a count that went
        // backwards would wrap to a huge number and fail here as well.
        EXPECT_LE(record.done - previous, 65536u);
        // Holds only while no earlier attempt failed: resumed bytes are in the done count but not
        // in the received one. Resuming at 1000 of 5000 ends at 5000 done and 4000 received.
        EXPECT_EQ(record.transferred, record.done - resumed);
        previous = record.done;
    }
    EXPECT_EQ(records.back().done, size);
    // The end of the body is a read of 0 bytes, reported too.
    EXPECT_EQ(records[records.size() - 2].done, size);
}

TEST_F(DownloadObject, FreshDownloadAsksForTheWholeObjectByItsDigest) {
    // Three whole blocks and 17 bytes, so the body ends with a short block.
    const std::string body = test::patterned_bytes(3 * 65536 + 17);
    const FileEntry entry = entry_for(body);
    ScriptedServer server(script_for(entry, R"({"body_file": "object.bin"})"));
    // The folder belongs to the server, so the file can be written only once the server exists,
    // and it must be there before the download asks for it.
    test::write_bytes(server.folder() / L"object.bin", body);
    WinTransport transport(server.url("/"), OriginMode::development);

    ASSERT_EQ(failure_of(transport, entry), test::no_error);

    EXPECT_EQ(test::read_bytes(temporary), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/objects/" + entry.sha256);
    // Exactly one such line: the header must be neither missing nor sent twice.
    EXPECT_EQ(count(request.lines, "Accept-Encoding: identity"), 1u);
    EXPECT_EQ(count(request.lines, "User-Agent: ValmorinePatcher/1"), 1u);
    // A fresh download has nothing to resume, so Range is checked here with the headers that the
    // client must not add by itself.
    for (const char* absent : {"Range", "Cache-Control", "Cookie", "Authorization", "Accept"}) {
        EXPECT_TRUE(request.values(absent).empty()) << absent;
    }
    expect_block_records(records, 0, body.size());
}

TEST_F(DownloadObject, RequestPathStartsWithTheBasePath) {
    const std::string body = "object under a base path";
    const FileEntry entry = entry_for(body);
    // The body is pasted into the JSON as it is, so it must hold no quote, backslash or line
    // break.
    ScriptedServer server("{\"/pub/objects/" + entry.sha256 + "\": [{\"body\": \"" + body + "\"}]}");
    // The base is given without its final slash, and the path that reaches the server still has
    // exactly one slash before "objects".
    WinTransport transport(server.url("/pub"), OriginMode::development);

    ASSERT_EQ(failure_of(transport, entry), test::no_error);
    EXPECT_EQ(test::read_bytes(temporary), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/pub/objects/" + entry.sha256);
}

// The 1000 bytes on disk are kept and the 4000 that follow are appended. The served file holds
// only that tail, so a client that wrote it from byte 0 would leave a wrong file.
TEST_F(DownloadObject, ResumesAPartialFileWithAnOpenRange) {
    const std::string body = test::patterned_bytes(5000);
    const FileEntry entry = entry_for(body);
    test::write_bytes(temporary, body.substr(0, 1000));
    ScriptedServer server(script_for(entry, R"({"status": 206, "body_file": "tail.bin",
        "headers": [["Content-Range", "bytes 1000-4999/5000"]]})"));
    test::write_bytes(server.folder() / L"tail.bin", body.substr(1000));
    WinTransport transport(server.url("/"), OriginMode::development);

    ASSERT_EQ(failure_of(transport, entry), test::no_error);

    EXPECT_EQ(test::read_bytes(temporary), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(count(requests[0].lines, "Range: bytes=1000-"), 1u);
    EXPECT_EQ(requests[0].values("Range"), std::vector<std::string>{"bytes=1000-"});
    EXPECT_EQ(count(requests[0].lines, "Accept-Encoding: identity"), 1u);
    // The resumed bytes count as done, not as received.
    expect_block_records(records, 1000, 5000);
    EXPECT_EQ(records.back().transferred, 4000u);
}

// A partial file that is a second name of a file outside (a hard link) is not resumed: the
// server's bytes would be appended to that file. The object comes whole into a new file.
// What a hostile server's endless body left, cut short: resumed, the file comes out whole
// with the wrong digest. It goes, and the next attempt fetches the object whole, so the run
// that meets it does not fail.
TEST_F(DownloadObject, ResumedFileWithAWrongStartIsFetchedWholeAgain) {
    const std::string body = test::patterned_bytes(5000);
    const FileEntry entry = entry_for(body);
    // As long as a real partial file but with foreign bytes: nothing shows before the digest of
    // the completed 5000 bytes is compared.
    test::write_bytes(temporary, std::string(1000, '\xee'));
    // Two answers in order: the tail for the resumed request, then the whole object for the
    // attempt that follows the wrong digest.
    ScriptedServer server(script_for(entry, R"({"status": 206, "body_file": "tail.bin",
        "headers": [["Content-Range", "bytes 1000-4999/5000"]]}, {"body_file": "object.bin"})"));
    test::write_bytes(server.folder() / L"tail.bin", body.substr(1000));
    test::write_bytes(server.folder() / L"object.bin", body);
    WinTransport transport(server.url("/"), OriginMode::development);

    ASSERT_EQ(failure_of(transport, entry), test::no_error);

    EXPECT_EQ(test::read_bytes(temporary), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].values("Range"), std::vector<std::string>{"bytes=1000-"});
    // No Range in the second request shows that the bad file was gone before the retry. Had it
    // been kept, the next attempt would have started from the same wrong bytes.
    EXPECT_TRUE(requests[1].values("Range").empty());
    EXPECT_EQ(retries().size(), 1u);
}

TEST_F(DownloadObject, PartialFileWithAnotherNameStartsOverInAFreshFile) {
    const std::string body = test::patterned_bytes(5000);
    const FileEntry entry = entry_for(body);
    const fs::path outside = staging / L"outside.bin";
    test::write_bytes(outside, body.substr(0, 1000));
    // Both names now lead to the same bytes on disk, so writing through one changes what the other
    // shows.
    test::make_hard_link(outside, temporary);
    // The server would honour a Range here, so a client that did resume would get its bytes and
    // append them to the outside file. The checks below would then fail.
    ScriptedServer server(script_for(entry, R"({"body_file": "object.bin", "ranges": true})"));
    test::write_bytes(server.folder() / L"object.bin", body);
    WinTransport transport(server.url("/"), OriginMode::development);

    ASSERT_EQ(failure_of(transport, entry), test::no_error);

    EXPECT_EQ(test::read_bytes(temporary), body);
    // The outside file keeps its 1000 bytes, so the download replaced the name in the staging
    // folder and did not empty or extend the shared file.
    EXPECT_EQ(test::read_bytes(outside), body.substr(0, 1000));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].values("Range").empty());
    expect_block_records(records, 0, body.size());
}

TEST_F(DownloadObject, WholeAnswerToARangeRequestReplacesThePartialFile) {
    const std::string body = test::patterned_bytes(5000);
    const FileEntry entry = entry_for(body);
    test::write_bytes(temporary, std::string(1000, '\xee'));  // not even the right bytes
    // Without "ranges" the server answers 200 with the whole object although a Range was sent.
    ScriptedServer server(script_for(entry, R"({"body_file": "object.bin"})"));
    test::write_bytes(server.folder() / L"object.bin", body);
    WinTransport transport(server.url("/"), OriginMode::development);

    ASSERT_EQ(failure_of(transport, entry), test::no_error);

    EXPECT_EQ(test::read_bytes(temporary), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].values("Range"), std::vector<std::string>{"bytes=1000-"});
    // Counted from 0, not from 1000: the old bytes are overwritten, so all 5000 count as received.
    // Writing the answer after the held bytes would have left 6000.
    expect_block_records(records, 0, 5000);
}

TEST_F(DownloadObject, UnusableTemporaryFileIsFetchedWholeAgain) {
    const std::string body = test::patterned_bytes(5000);
    std::string damaged = body;
    // One bit changed and the length kept, so only the digest can tell this file from the right
    // one.
    damaged[2500] ^= 0x01;
    // Longer than the object, or complete with a wrong digest: nothing in it can be resumed.
    for (const std::string& existing : {test::patterned_bytes(5001), damaged}) {
        SCOPED_TRACE(existing.size());
        // The fixture lives through both rounds, so the records of the first would otherwise be
        // checked with those of the second.
        records.clear();
        const FileEntry entry = entry_for(body);
        // Also overwrites the good file that the previous round left, which would need no download
        // at all.
        test::write_bytes(temporary, existing);
        ScriptedServer server(script_for(entry, R"({"body_file": "object.bin"})"));
        test::write_bytes(server.folder() / L"object.bin", body);
        WinTransport transport(server.url("/"), OriginMode::development);

        ASSERT_EQ(failure_of(transport, entry), test::no_error);

        EXPECT_EQ(test::read_bytes(temporary), body);
        const auto requests = server.requests();
        // A single request without Range: the file is judged and dropped within the first attempt,
        // so this costs no retry, unlike a resumed file that turns out wrong at the end.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].values("Range").empty());
        expect_block_records(records, 0, 5000);
    }
}

TEST_F(DownloadObject, CompleteFileWithTheRightDigestNeedsNoRequest) {
    const std::string body = test::patterned_bytes(5000);
    const FileEntry entry = entry_for(body);
    test::write_bytes(temporary, body);
    // Any request would be answered with a failure, so success can come only from the file on
    // disk.
    ScriptedServer server(script_for(entry, R"({"status": 500})"));
    WinTransport transport(server.url("/"), OriginMode::development);

    ASSERT_EQ(failure_of(transport, entry), test::no_error);

    EXPECT_EQ(test::read_bytes(temporary), body);
    EXPECT_TRUE(server.requests().empty());
    // No block was read, so there is no progress to report either; a caller cannot count on at
    // least one record.
    EXPECT_TRUE(records.empty());
}

// The digest of a hashed download is taken as the bytes are written, the resumed ones read
// first: it is the digest of the file left, whichever way the file came together.
struct HashedCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* name;
    std::string held;        // in the temporary file before the call
    const char* responses;   // the server's answers
    // The exact number of requests expected, retries included; 0 means that the file on disk was
    // enough.
    std::size_t requests;
};

void PrintTo(const HashedCase& c, std::ostream* out) { *out << c.name; }

class HashedDownload : public DownloadObject, public testing::WithParamInterface<HashedCase> {};

// Longer than four blocks of 65536, so the digest is built over several writes. The cases below
// cut their partial files from it.
const std::string hashed_body = test::patterned_bytes(300000);

// The digest returned is compared with the entry's and the file with the body, so a hash that
// missed the resumed bytes, or counted replaced ones, would not match.
TEST_P(HashedDownload, GivesTheDigestOfTheFileItLeaves) {
    const FileEntry entry = entry_for(hashed_body);
    // An empty text means no temporary file at all, not an empty one.
    if (!GetParam().held.empty()) test::write_bytes(temporary, GetParam().held);
    ScriptedServer server(script_for(entry, GetParam().responses));
    test::write_bytes(server.folder() / L"object.bin", hashed_body);
    WinTransport transport(server.url("/"), OriginMode::development);

    std::optional<std::string> digest;
    ASSERT_EQ(error_message([&] { digest = transport.download_hashed(entry, temporary, cancel, keep); }),
              test::no_error);
    EXPECT_EQ(test::read_bytes(temporary), hashed_body);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, entry.sha256);
    EXPECT_EQ(server.requests().size(), GetParam().requests);
}

// Each case brings the file together another way. The resumed one holds 70000 bytes, more than one
// block, so its hash needs more than one block of the held part. The replaced one must forget the
// 1000 foreign bytes when the whole answer arrives. The complete one gets its digest from the disk
// alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, HashedDownload,
    testing::Values(HashedCase{"fresh", "", R"({"body_file": "object.bin"})", 1},
                    HashedCase{"resumed", hashed_body.substr(0, 70000), R"({"body_file": "object.bin", "ranges": true})",
                               1},
                    HashedCase{"replaced_by_a_whole_answer", std::string(1000, '\xee'), R"({"body_file": "object.bin"})",
                               1},
                    HashedCase{"complete_already", hashed_body, R"({"status": 500})", 0},
                    // Cut after 100000 bytes: the retry resumes, and its hash reads those first.
                    HashedCase{"retried_after_a_reset", "",
                               R"({"body_file": "object.bin", "drop": "mid_body", "drop_after": 100000,
                                   "drop_delay_ms": 500}, {"body_file": "object.bin", "ranges": true})",
                               2}),
    [](const testing::TestParamInfo<HashedCase>& case_info) { return std::string(case_info.param.name); });

// A partial file whose bytes are not the object's: the hash taken as the rest was written
// says so, without a second pass, and the next attempt fetches the object whole.
TEST_F(DownloadObject, HashedResumeOfForeignBytesIsFetchedWholeAgain) {
    const FileEntry entry = entry_for(hashed_body);
    std::string foreign = hashed_body.substr(0, 70000);
    // One bit within the held part; the length stays 70000, so the request is an ordinary resume
    // and the difference shows only in the final hash.
    foreign[100] ^= 0x01;
    test::write_bytes(temporary, foreign);
    // The same answer serves both requests: the rest of the object for the Range, and all of it
    // when none is sent.
    ScriptedServer server(script_for(entry, R"({"body_file": "object.bin", "ranges": true})"));
    test::write_bytes(server.folder() / L"object.bin", hashed_body);
    WinTransport transport(server.url("/"), OriginMode::development);

    // Called directly: an exception here fails the test by itself, and the wrong first attempt
    // must stay inside the transport.
    const std::optional<std::string> digest = transport.download_hashed(entry, temporary, cancel, keep);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, entry.sha256);
    EXPECT_EQ(test::read_bytes(temporary), hashed_body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].values("Range"), std::vector<std::string>{"bytes=70000-"});
    EXPECT_TRUE(requests[1].values("Range").empty());
}

// With no file on disk even an empty object is requested, and the file gets created. The single
// record comes from the read of 0 bytes that ends the body, so there is no pair of records as for
// other objects.
TEST_F(DownloadObject, EmptyObjectGivesOneRecordOfZeros) {
    const FileEntry entry = entry_for("");
    ScriptedServer server(script_for(entry, R"({"body": ""})"));
    WinTransport transport(server.url("/"), OriginMode::development);

    ASSERT_EQ(failure_of(transport, entry), test::no_error);

    ASSERT_TRUE(temporary_exists());
    EXPECT_EQ(test::read_bytes(temporary), "");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Telechargement");
    EXPECT_EQ(records[0].done, 0u);
    EXPECT_EQ(records[0].total, 0u);
    EXPECT_EQ(records[0].transferred, 0u);
}

// Answers refused on every attempt: three requests, two retry records, the last failure.
struct RefusedCase {
    const char* name;
    // The one answer given to all three attempts.
    const char* response;
    // Zero means that no temporary file is made, and so no Range is expected.
    std::size_t partial;  // bytes of the object already in the temporary file
    const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedAnswer : public DownloadObject, public ::testing::WithParamInterface<RefusedCase> {};

// Each refusal is decided from the status and the headers, before the file is touched. This is why
// the partial file survives and every attempt sends the same request.
TEST_P(RefusedAnswer, IsRetriedTwiceThenReported) {
    const RefusedCase& c = GetParam();
    const std::string body = test::patterned_bytes(5000);
    const FileEntry entry = entry_for(body);
    if (c.partial != 0) test::write_bytes(temporary, body.substr(0, c.partial));
    ScriptedServer server(script_for(entry, c.response));
    test::write_bytes(server.folder() / L"object.bin", body);
    // With nothing held the tail is the whole object; with 1000 bytes held it is the last 4000.
    test::write_bytes(server.folder() / L"tail.bin", body.substr(c.partial));
    WinTransport transport(server.url("/"), OriginMode::development);

    EXPECT_EQ(failure_of(transport, entry), c.message);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::vector<std::string> range = c.partial == 0
                                               ? std::vector<std::string>{}
                                               : std::vector<std::string>{"bytes=" + std::to_string(c.partial) + "-"};
    // The same Range three times over: a refused answer neither shortens the partial file nor
    // drops it.
    for (const RecordedRequest& request : requests) EXPECT_EQ(request.values("Range"), range);

    // Nothing was written, and the partial file is kept as it was.
    EXPECT_TRUE(with_text("Telechargement").empty());
    ASSERT_EQ(records.size(), 2u);
    for (const Progress& record : records) {
        EXPECT_EQ(record.text, std::string("Nouvelle tentative : ") + entry_path);
        // Done is the size of the file on disk, while the received count stays 0 because no byte
        // of a body was taken.
        EXPECT_EQ(record.done, c.partial);
        EXPECT_EQ(record.total, 5000u);
        EXPECT_EQ(record.transferred, 0u);
    }
    if (c.partial != 0) {
        EXPECT_EQ(test::read_bytes(temporary), body.substr(0, c.partial));
    }
}

// Each case is right in the parts checked before the one it breaks, so that the message names that
// part. The length case while resuming has a valid Content-Range and announces 5000 where 4000 are
// missing. The range cases have an accepted 206, and a missing Content-Range is refused like a
// wrong one.
INSTANTIATE_TEST_SUITE_P(
    DownloadObject, RefusedAnswer,
    ::testing::Values(
        RefusedCase{"unavailable", R"({"status": 503, "body": "busy"})", 0,
                    "Objet indisponible ou statut HTTP invalide"},
        RefusedCase{"not_found_while_resuming", R"({"status": 404})", 1000,
                    "Objet indisponible ou statut HTTP invalide"},
        RefusedCase{"redirect_not_followed", R"({"status": 302, "redirect": "/elsewhere"})", 0,
                    "Objet indisponible ou statut HTTP invalide"},
        RefusedCase{
            "part_without_a_range_request",
            R"({"status": 206, "body_file": "object.bin", "headers": [["Content-Range", "bytes 0-4999/5000"]]})", 0,
            "Objet indisponible ou statut HTTP invalide"},
        RefusedCase{"range_with_unknown_total",
                    R"({"status": 206, "body_file": "tail.bin", "headers": [["Content-Range", "bytes 1000-4999/*"]]})",
                    1000, "Content-Range invalide pour reprise"},
        RefusedCase{
            "range_from_the_start",
            R"({"status": 206, "body_file": "object.bin", "headers": [["Content-Range", "bytes 0-4999/5000"]]})", 1000,
            "Content-Range invalide pour reprise"},
        RefusedCase{"range_missing", R"({"status": 206, "body_file": "tail.bin"})", 1000,
                    "Content-Range invalide pour reprise"},
        RefusedCase{"length_one_short", R"({"body_file": "object.bin", "content_length": 4999})", 0,
                    "Taille HTTP incompatible"},
        RefusedCase{"length_of_the_whole_while_resuming",
                    R"({"status": 206, "body_file": "tail.bin", "content_length": 5000,
                    "headers": [["Content-Range", "bytes 1000-4999/5000"]]})",
                    1000, "Taille HTTP incompatible"},
        // Without a length, so that the encoding itself is what is refused.
        RefusedCase{"compressed", R"({"body_file": "object.bin", "encoding": "gzip", "content_length": false})", 0,
                    "Transformation HTTP interdite"},
        RefusedCase{"identity_with_a_capital",
                    R"({"body_file": "object.bin", "headers": [["Content-Encoding", "Identity"]]})", 0,
                    "Transformation HTTP interdite"}));

// The header may be present as long as its value is exactly "identity"; the refused case with a
// capital letter is its counterpart.
TEST_F(DownloadObject, IdentityEncodingIsAccepted) {
    const std::string body = test::patterned_bytes(5000);
    const FileEntry entry = entry_for(body);
    ScriptedServer server(
        script_for(entry, R"({"body_file": "object.bin", "headers": [["Content-Encoding", "identity"]]})"));
    test::write_bytes(server.folder() / L"object.bin", body);
    WinTransport transport(server.url("/"), OriginMode::development);

    ASSERT_EQ(failure_of(transport, entry), test::no_error);
    EXPECT_EQ(test::read_bytes(temporary), body);
}

TEST_F(DownloadObject, ObjectLongerThanTheManifestSaysIsRefusedBeforeWriting) {
    // One small write, so the extra byte arrives in the same block as the others.
    const std::string sent = "0123456789A";
    // Built by hand, because the entry must promise 10 bytes and their digest while the server
    // sends 11.
    const FileEntry entry{entry_path, sha256_hex("0123456789"), 10};
    // No length is announced, so the length check has nothing to refuse and the size check on the
    // block itself must catch it: 0 + 11 is more than 10.
    ScriptedServer server(script_for(entry, R"({"body": ")" + sent + R"(", "content_length": false})"));
    WinTransport transport(server.url("/"), OriginMode::development);

    EXPECT_EQ(failure_of(transport, entry), "Objet plus grand que le manifeste");

    EXPECT_EQ(server.requests().size(), 3u);
    ASSERT_TRUE(temporary_exists());
    // The file was opened and is empty: the check comes before the write, so not even the ten
    // expected bytes were stored.
    EXPECT_EQ(test::read_bytes(temporary), "");
}

// The first attempt leaves a good beginning on disk, and the second asks only for what follows it.
TEST_F(DownloadObject, ResetMidBodyIsRetriedFromWhereItStopped) {
    const std::string body = test::patterned_bytes(300000);
    const FileEntry entry = entry_for(body);
    // The second answer serves whatever range is asked for, like a real server.
    ScriptedServer server(
        script_for(entry,
                   R"({"body_file": "object.bin", "drop": "mid_body", "drop_after": 100000, "drop_delay_ms": 500},
           {"body_file": "object.bin", "ranges": true})"));
    test::write_bytes(server.folder() / L"object.bin", body);
    WinTransport transport(server.url("/"), OriginMode::development);

    ASSERT_EQ(failure_of(transport, entry), test::no_error);
    EXPECT_EQ(test::read_bytes(temporary), body);

    const auto retried = retries();
    ASSERT_EQ(retried.size(), 1u);
    // Taken from the retry record, because the exact number is not fixed: bytes that were sent but
    // not yet read when the connection is reset may be lost.
    const std::uint64_t kept = retried[0].done;
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 100000u);
    EXPECT_EQ(retried[0].total, body.size());
    EXPECT_EQ(retried[0].transferred, kept);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].values("Range").empty());
    // The Range must start at the size reported in the retry record. Any other start would leave a
    // gap or repeat bytes.
    EXPECT_EQ(count(requests[1].lines, "Range: bytes=" + std::to_string(kept) + "-"), 1u);

    // Counters run on across the attempts: done from the file, transferred from the network.
    const auto blocks = with_text("Telechargement");
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().done, body.size());
    // Equal to the object's size, so no byte was fetched twice although two requests were made.
    EXPECT_EQ(blocks.back().transferred, body.size());
    std::uint64_t previous = 0;
    for (const Progress& record : records) {
        EXPECT_GE(record.transferred, previous);
        previous = record.transferred;
    }
}

// The answer here ignores ranges, so a retry cannot build on the bytes before it, yet the last
// attempt's bytes stay on disk after the failure.
TEST_F(DownloadObject, ResetOnEveryAttemptKeepsWhatArrived) {
    const std::string body = test::patterned_bytes(300000);
    const FileEntry entry = entry_for(body);
    ScriptedServer server(script_for(
        entry, R"({"body_file": "object.bin", "drop": "mid_body", "drop_after": 1000, "drop_delay_ms": 300})"));
    test::write_bytes(server.folder() / L"object.bin", body);
    WinTransport transport(server.url("/"), OriginMode::development);

    EXPECT_TRUE(is_platform_failure(failure_of(transport, entry), test::tls_prefix));

    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(retries().size(), 2u);
    // Each attempt got a whole answer (200) and rewrote the file from byte 0.
    ASSERT_TRUE(temporary_exists());
    const std::string kept = test::read_bytes(temporary);
    // Attempts that appended to each other could leave up to 3000 bytes; starting again from byte
    // 0 keeps it within one attempt's 1000.
    EXPECT_LE(kept.size(), 1000u);
    EXPECT_EQ(kept, body.substr(0, kept.size()));
}

// The flag goes up inside a progress record, and the download ends before another block is
// written. The file then holds exactly what the last record said, which is what makes the later
// resume possible.
TEST_F(DownloadObject, CancellationStopsAtTheNextBlockAndKeepsThePartialFile) {
    const std::string body = test::patterned_bytes(400000);
    const FileEntry entry = entry_for(body);
    // The first answer comes in small delayed pieces, about 49 of them, so the cancellation lands
    // long before the end. The second serves the range asked for by the next call.
    ScriptedServer server(script_for(entry,
                                     R"({"body_file": "object.bin", "chunk_size": 8192, "chunk_delay_ms": 20},
           {"body_file": "object.bin", "ranges": true})"));
    test::write_bytes(server.folder() / L"object.bin", body);
    WinTransport transport(server.url("/"), OriginMode::development);

    // Replaces the fixture's callback before the call. It still keeps the record, because the last
    // one tells how much was written.
    keep = [this](const Progress& record) {
        records.push_back(record);
        if (record.done >= 16384) cancelled = true;
    };
    EXPECT_EQ(failure_of(transport, entry), "Telechargement annule");

    // Cancelling is not a failure to retry: no second request and no retry record.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(retries().empty());
    ASSERT_FALSE(records.empty());
    const std::uint64_t kept = records.back().done;
    EXPECT_GE(kept, 16384u);
    EXPECT_LT(kept, body.size());
    EXPECT_EQ(test::read_bytes(temporary), body.substr(0, kept));

    // The next call resumes where the cancelled one stopped.
    cancelled = false;
    records.clear();
    keep = [this](const Progress& record) { records.push_back(record); };
    ASSERT_EQ(failure_of(transport, entry), test::no_error);
    EXPECT_EQ(test::read_bytes(temporary), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].values("Range"), std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
    expect_block_records(records, kept, body.size());
}

// The flag is up before the call, and one request still goes out: it is looked at before the first
// block is recorded, not before connecting.
TEST_F(DownloadObject, CancelledBeforeTheFirstBlockWritesNothing) {
    const std::string body = test::patterned_bytes(5000);
    const FileEntry entry = entry_for(body);
    ScriptedServer server(script_for(entry, R"({"body_file": "object.bin"})"));
    test::write_bytes(server.folder() / L"object.bin", body);
    WinTransport transport(server.url("/"), OriginMode::development);

    cancelled = true;
    EXPECT_EQ(failure_of(transport, entry), "Telechargement annule");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(records.empty());
}

TEST_F(DownloadObject, LockedTemporaryFileIsReported) {
    const std::string body = test::patterned_bytes(5000);
    const FileEntry entry = entry_for(body);
    test::write_bytes(temporary, body.substr(0, 1000));
    // A share mode of 0 makes every other attempt to open the file fail for as long as this handle
    // lives, which is until the end of the test. The partial file has to be written before it.
    const UniqueFile holder(
        CreateFileW(temporary.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Without the lock the download would simply succeed, and the test would say nothing about
    // locked files.
    ASSERT_TRUE(holder);
    ScriptedServer server(script_for(entry, R"({"status": 206, "body_file": "tail.bin",
        "headers": [["Content-Range", "bytes 1000-4999/5000"]]})"));
    test::write_bytes(server.folder() / L"tail.bin", body.substr(1000));
    WinTransport transport(server.url("/"), OriginMode::development);

    EXPECT_EQ(failure_of(transport, entry), "Fichier temporaire verrouille ou inaccessible");
    // Three requests: the server answers before the file is opened for writing, and a locked file
    // is retried like other failures, since the lock may go away.
    EXPECT_EQ(server.requests().size(), 3u);
}

// The download does not create folders: the caller has to make the staging folder first. The
// missing folder gives the same message as a locked file, again after three requests.
TEST_F(DownloadObject, MissingStagingFolderIsReported) {
    const std::string body = test::patterned_bytes(100);
    const FileEntry entry = entry_for(body);
    temporary = staging / L"not-made" / L"object.bin.part";
    ScriptedServer server(script_for(entry, R"({"body_file": "object.bin"})"));
    test::write_bytes(server.folder() / L"object.bin", body);
    WinTransport transport(server.url("/"), OriginMode::development);

    EXPECT_EQ(failure_of(transport, entry), "Fichier temporaire verrouille ou inaccessible");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(DownloadObject, MalformedDigestMakesNoRequest) {
    const std::string body = "abc";
    ScriptedServer server("{}");
    WinTransport transport(server.url("/"), OriginMode::development);
    // Both texts have 64 characters, so the length alone does not refuse them. Capital letters are
    // not accepted, and the second would climb out of the objects folder if it reached the request
    // path.
    for (const std::string& digest : {std::string(64, 'A'), "../" + std::string(61, 'a')}) {
        records.clear();
        EXPECT_EQ(failure_of(transport, FileEntry{entry_path, digest, 3}), "SHA-256 invalide") << digest;
        // The refusal goes through the retry layer like other errors, so there are two retry
        // records although no attempt sends anything.
        EXPECT_EQ(retries().size(), 2u);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(temporary_exists());
}

TEST_F(DownloadObject, FileSystemFailuresAreNotRetried) {
    const std::string body = test::patterned_bytes(100);
    const FileEntry entry = entry_for(body);
    // Asking for the size of a folder fails, and so the failure comes from the file system before
    // any request is made.
    fs::create_directory(temporary);  // a folder where the file should be
    ScriptedServer server(script_for(entry, R"({"body_file": "object.bin"})"));
    WinTransport transport(server.url("/"), OriginMode::development);

    try {
        download(transport, entry);
        ADD_FAILURE() << "no failure";
    } catch (const Error& failure) {
        ADD_FAILURE() << "an Error: " << failure.what();
    } catch (const fs::filesystem_error& failure) {
        EXPECT_NE(std::string(failure.what()).find("file_size"), std::string::npos) << failure.what();
    }
    EXPECT_TRUE(server.requests().empty());
    // Not even a retry record: the exception leaves on the first attempt.
    EXPECT_TRUE(records.empty());
}

TEST_F(DownloadObject, NobodyListeningFailsWithTheTlsPrefixAfterThreeAttempts) {
    std::string url;
    {
        // The inner scope ends the server but keeps its address, which gives a local port where
        // nothing listens any more.
        ScriptedServer gone("{}");
        url = gone.url("/");
    }
    const FileEntry entry = entry_for("abc");
    WinTransport transport(url, OriginMode::development);

    EXPECT_TRUE(is_platform_failure(failure_of(transport, entry), test::tls_prefix));
    // A failure to connect is retried like one in the middle of a body: two retry records, then
    // the last failure goes to the caller.
    EXPECT_EQ(retries().size(), 2u);
}

}  // namespace
}  // namespace valmorine
