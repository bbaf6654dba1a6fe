/*
 * Checks who may hold the installation lock and the session lock at the same time, within one
 * thread, between threads and between processes. A test::LockHolder plays the other process, and
 * the tests count on its lock being held once its constructor returns. They then try the same
 * folder from here and compare the outcome, before or after the holder is released, killed or
 * destroyed. Temporary folders keep the tests from meeting each other's locks.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/error.h"
#include "state/install_lock.h"
#include "state/session_lock.h"
#include "support/lock_holder.h"
#include "support/test_support.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

constexpr const char* busy = "Une autre operation du patcher est en cours ; reessayez dans un instant";

// Reports one attempt as text: the error message, or "taken" on success. The lock object lives
// only inside the try block, so the attempt does not keep it for the caller's next step.
std::string install_lock_failure(const fs::path& installation) {
    try {
        InstallLock lock(installation);
    } catch (const Error& failure) {
        return failure.what();
    }
    return "taken";
}

TEST(InstallLock, IsReentrantForItsThreadAndRefusedToOtherThreads) {
    test::TempDir dir;
    InstallLock outer(dir.path());
    EXPECT_EQ(install_lock_failure(dir.path()), "taken");  // nested holder, same thread

    std::string other_thread;
    // A Windows mutex belongs to a thread, so the refusal needs a real second thread while outer
    // is alive. The join makes other_thread complete before it is read.
    std::thread([&] { other_thread = install_lock_failure(dir.path()); }).join();
    EXPECT_EQ(other_thread, busy);
}

TEST(InstallLock, IsRefusedWhileAnotherProcessHoldsItAndFreeAfterwards) {
    test::TempDir dir;
    test::LockHolder holder(L"install", dir.path());
    EXPECT_EQ(install_lock_failure(dir.path()), busy);
    // Another way of writing the folder names the same mutex.
    std::wstring upper = dir.path().wstring() + L"\\";
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    EXPECT_EQ(install_lock_failure(upper), busy);

    holder.release();
    EXPECT_EQ(install_lock_failure(dir.path()), "taken");
}

TEST(InstallLock, AbandonedByADeadHolderIsTakenOver) {
    test::TempDir dir;
    test::LockHolder holder(L"install", dir.path());
    holder.kill();
    // The first attempt meets the mutex left by the killed process; the second checks that taking
    // it over left it usable.
    EXPECT_EQ(install_lock_failure(dir.path()), "taken");
    EXPECT_EQ(install_lock_failure(dir.path()), "taken");
}

TEST(InstallLock, OtherInstallationsAreIndependent) {
    test::TempDir first;
    test::TempDir second;
    test::LockHolder holder(L"install", first.path());
    EXPECT_EQ(install_lock_failure(second.path()), "taken");
}

TEST(SessionLock, FirstLockCreatesTheHiddenFolderAndAnEmptyLockFile) {
    test::TempDir dir;
    const fs::path installation = dir / L"fresh";
    {
        SessionLock lock(installation, SessionLockMode::shared);
        EXPECT_NE(lock.handle(), INVALID_HANDLE_VALUE);
    }
    // The lock object is gone by now, so the file is expected to outlive it.
    const fs::path lock_file = installation / L".valmorine" / L"usage.lock";
    ASSERT_TRUE(fs::is_regular_file(lock_file));
    EXPECT_EQ(fs::file_size(lock_file), 0u);
    EXPECT_NE(GetFileAttributesW((installation / L".valmorine").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST(SessionLock, SharedHoldersCoexistAndKeepUpdatesOutUntilTheLastEnds) {
    test::TempDir dir;
    EXPECT_FALSE(sessions_active(dir.path()));
    auto first = std::make_unique<test::LockHolder>(L"shared", dir.path());
    auto second = std::make_unique<test::LockHolder>(L"shared", dir.path());
    // A third shared holder, in this process: the exclusive attempt below must fail, and the
    // folder must still count as in use after both others have left.
    SessionLock own_shared(dir.path(), SessionLockMode::shared);
    EXPECT_THROW(SessionLock(dir.path(), SessionLockMode::exclusive), SessionsActive);

    first->release();
    EXPECT_TRUE(sessions_active(dir.path()));
    second->release();
    EXPECT_TRUE(sessions_active(dir.path()));  // this process still holds one
}

TEST(SessionLock, SessionsActiveFollowsAnotherProcess) {
    test::TempDir dir;
    {
        test::LockHolder game(L"shared", dir.path());
        EXPECT_TRUE(sessions_active(dir.path()));
    }
    // The holder was destroyed at the end of the block, which must end its session.
    EXPECT_FALSE(sessions_active(dir.path()));
}

TEST(SessionLock, SharedOpenIsRefusedWhileAnUpdateHoldsItExclusively) {
    test::TempDir dir;
    test::LockHolder update(L"exclusive", dir.path());
    // Caught by hand because the message is compared as well as the type; another exception type
    // would escape and fail the test.
    try {
        SessionLock session(dir.path(), SessionLockMode::shared);
        FAIL() << "shared lock taken beside an exclusive one";
    } catch (const SessionsActive& failure) {
        EXPECT_STREQ(failure.what(),
                     "Mise a jour differee : fermez toutes les sessions de jeu de cette "
                     "installation. Le patcher reessaiera automatiquement.");
    }
}

TEST(SessionLock, InheritableFlagReachesTheHandle) {
    test::TempDir dir;
    for (bool inheritable : {false, true}) {
        SessionLock lock(dir.path(), SessionLockMode::shared,
                         inheritable ? LockInheritance::inherited : LockInheritance::this_process);
        // Windows passes a handle to a child process only if this flag is set, so it is read from
        // the handle itself.
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(lock.handle(), &flags));
        EXPECT_EQ((flags & HANDLE_FLAG_INHERIT) != 0, inheritable);
    }
}

TEST(SessionLock, LinkedStateFolderIsRefused) {
    try {
        SessionLock lock(test::fixture_path("reparse/install-linked-state"), SessionLockMode::exclusive);
        FAIL() << "opened through a link";
    } catch (const Error& failure) {
        EXPECT_STREQ(failure.what(), "Reparse point interdit");
    }
}

}  // namespace
}  // namespace valmorine
