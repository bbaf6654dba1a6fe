// Session records: the session file and the launch file of each kind.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/handles.h"
#include "launch/session_records.h"
#include "support/test_support.h"

namespace valmorine {
namespace {

// The launch name carries no pid, so sessions of one installation share that file, while each
// session file belongs to one process.
TEST(SessionRecords, NamesCarryThePidAndTheKind) {
    EXPECT_EQ(session_record_name(4242, record_status), "session-4242-status.txt");
    EXPECT_EQ(session_record_name(7, record_error), "session-7-error.txt");
    EXPECT_EQ(launch_record_name(record_status), "launch-status.txt");
}

// One call writes the session file and the launch file of its kind. The first text is the longer
// one on purpose: writing "second" over it without cutting the file would leave the tail behind.
// The error record must leave both status files as they were.
TEST(SessionRecords, EachWriteReplacesBothFiles) {
    test::TempDir dir;
    const SessionRecords records(dir.path(), 312);
    records.write_session_record(record_status, "first, and longer than the second");
    records.write_session_record(record_status, "second");
    records.write_session_record(record_error, "refused");
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"session-312-status.txt"), "second");
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"launch-status.txt"), "second");
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"session-312-error.txt"), "refused");
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"launch-error.txt"), "refused");
}

// A file held open without sharing cannot be replaced (a read-only attribute would not do
// here: the tests may run as root, whom Wine lets write read-only files).
UniqueFile hold(const std::filesystem::path& path) {
    // Share mode 0 refuses every other opening of the file, for reading, writing or deleting,
    // until the handle is closed. OPEN_EXISTING creates nothing, so the tests write the file
    // first.
    return UniqueFile(
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The launch file is the lesser of the two: when it cannot be replaced, the write still succeeds
// and the session file has the new text.
TEST(SessionRecords, AnUnwritableLaunchFileIsPassedOver) {
    test::TempDir dir;
    test::write_bytes(dir / L".valmorine" / L"launch-status.txt", "older session");
    UniqueFile held = hold(dir / L".valmorine" / L"launch-status.txt");
    // Without the hold the write would simply replace the file, and the test would show nothing.
    ASSERT_TRUE(held.valid());
    const SessionRecords records(dir.path(), 5);
    EXPECT_EQ(test::error_message([&] { records.write_session_record(record_status, "new"); }), test::no_error);
    // Let go before the file is read back, since the hold shuts out readers too.
    held.reset();
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"session-5-status.txt"), "new");
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"launch-status.txt"), "older session");
}

// A session file that cannot be replaced makes the write throw, unlike the launch file above.
TEST(SessionRecords, AnUnwritableSessionFileFailsTheWrite) {
    test::TempDir dir;
    test::write_bytes(dir / L".valmorine" / L"session-5-error.txt", "x");
    const UniqueFile held = hold(dir / L".valmorine" / L"session-5-error.txt");
    ASSERT_TRUE(held.valid());
    const SessionRecords records(dir.path(), 5);
    EXPECT_EQ(test::error_message([&] { records.write_session_record(record_error, "refused"); }),
              "Ecriture impossible ou fichier verrouille");
    // The launch file was not there before and still is not: the failure comes before it is
    // written, so it never announces a record that the session file lacks.
    EXPECT_FALSE(std::filesystem::exists(dir / L".valmorine" / L"launch-error.txt"));
}

}  // namespace
}  // namespace valmorine
