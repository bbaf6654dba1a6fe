// Session records: the session file and the launch file of each kind.
#include <gtest/gtest.h>

#include <windows.h>

#include "launch/session_records.h"
#include "support/test_support.h"

namespace valmorine {
namespace {

TEST(SessionRecords, NamesCarryThePidAndTheKind) {
    EXPECT_EQ(session_record_name(4242, record_status), "session-4242-status.txt");
    EXPECT_EQ(session_record_name(7, record_error), "session-7-error.txt");
    EXPECT_EQ(launch_record_name(record_status), "launch-status.txt");
}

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

TEST(SessionRecords, AReadOnlyLaunchFileIsPassedOver) {
    test::TempDir dir;
    test::write_bytes(dir / L".valmorine" / L"launch-status.txt", "older session");
    SetFileAttributesW((dir / L".valmorine" / L"launch-status.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    const SessionRecords records(dir.path(), 5);
    EXPECT_EQ(test::error_message([&] { records.write_session_record(record_status, "new"); }), test::no_error);
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"session-5-status.txt"), "new");
    EXPECT_EQ(test::read_bytes(dir / L".valmorine" / L"launch-status.txt"), "older session");
}

TEST(SessionRecords, AReadOnlySessionFileFailsTheWrite) {
    test::TempDir dir;
    test::write_bytes(dir / L".valmorine" / L"session-5-error.txt", "x");
    SetFileAttributesW((dir / L".valmorine" / L"session-5-error.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    const SessionRecords records(dir.path(), 5);
    EXPECT_EQ(test::error_message([&] { records.write_session_record(record_error, "refused"); }),
              "Ecriture impossible ou fichier verrouille");
}

}  // namespace
}  // namespace valmorine
