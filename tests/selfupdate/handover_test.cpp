// The self-update through the real processes, up to the new patcher's window: the installed
// patcher of version 6, its helper copy and the new executable, against nginx. What each leaves
// on disk is read afterwards. These open main windows, so they take turns with the window tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

#include <windows.h>
#include <tlhelp32.h>

#include "core/handles.h"
#include "core/version.h"
#include "doubles/mini_json.h"
#include "formats/signed_text.h"
#include "self_update_support.h"
#include "core/ascii.h"
#include "doubles/scripted_server.h"
#include "formats/self_descriptor.h"
#include "selfupdate/handover_record.h"
#include "support/signing.h"
#include "selfupdate/self_helper.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;
using test::ended;
using test::exit_code;
using test::read_bytes;
using test::SelfInstallation;
using test::stub_bytes;

// The hand-over's record, once it says `outcome` about `executable`.
std::optional<HandoverRecord> expect_outcome(SelfInstallation& installation, HandoverOutcome outcome,
                                        const std::string& executable) {
    std::optional<HandoverRecord> record;
    EXPECT_TRUE(installation.watch_until([&] {
        try {
            record = parse_handover_record(read_bytes(installation.self(L"handover.txt")));
        } catch (const std::exception&) {
            record.reset();
        }
        return record && record->outcome == outcome;
    })) << installation.seen();
    if (record) {
        EXPECT_EQ(record->sha256, executable.empty() ? "" : sha256_hex(executable));
    }
    return record;
}

// The old patcher, started again after the published executable failed to start, does not
// stage it again by itself: it logs why and goes on to check the client (nothing is published
// for the client here, so that check ends with the manifest's 404). The executable ran once
// only, and no copy of it is left running.
void expect_passed_over(SelfInstallation& installation) {
    const fs::path log = installation.state(L"patcher.log");
    const std::string passed_over = "Nouvelle version du patcher en echec recemment";
    const std::string client_checked = "Serveur de mises a jour : HTTP 404\n";
    ASSERT_TRUE(installation.watch_until([&] {
        const std::string text = fs::exists(log) ? read_bytes(log) : std::string();
        const std::size_t at = text.find(passed_over);
        return at != std::string::npos && text.find(client_checked, at) != std::string::npos;
    })) << installation.seen();
    const auto record = parse_handover_record(read_bytes(installation.self(L"handover.txt")));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->failed_sha256, sha256_hex(stub_bytes()));
    EXPECT_EQ(record->failures, 1u);
    const std::string runs = read_bytes(installation.folder() / L"stub-pid.txt");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << runs;
}

// What an installation may hold before a self-update that must still succeed.
struct Beforehand {
    const char* name;
    std::function<void(SelfInstallation&)> prepare;
    std::function<void(SelfInstallation&)> check;
};

class SelfHandOverFrom : public testing::TestWithParam<Beforehand> {};

TEST_P(SelfHandOverFrom, TheNewVersionRunsAtTheInstallationsPathAndConfirms) {
    SelfInstallation installation;
    const std::string old_bytes = read_bytes(installation.target());
    const std::string new_bytes = read_bytes(test::newer_patcher());
    installation.publish_with_tool(test::newer_patcher());
    GetParam().prepare(installation);

    EXPECT_EQ(installation.self_update_headless(), 0u);
    // The new version's own record: a case may leave an older one there beforehand. The new
    // version holds the file alone while it writes it.
    ASSERT_TRUE(installation.watch_until([&] {
        try {
            return read_bytes(installation.self(L"ready.json")).find(sha256_hex(new_bytes)) != std::string::npos &&
                   !fs::exists(installation.self(L"pending"));
        } catch (const std::exception&) {
            return false;
        }
    })) << installation.seen();
    EXPECT_TRUE(installation.boxes().empty()) << installation.seen();

    EXPECT_EQ(read_bytes(installation.target()), new_bytes);
    EXPECT_NE(new_bytes, old_bytes);
    for (const wchar_t* gone :
         {L"previous.bin", L"previous.sha256", L"pending", L"candidate.bin", L"unconfirmed.bin"}) {
        EXPECT_FALSE(fs::exists(installation.self(gone))) << fs::path(gone).string();
    }
    // The helper copy goes with the first start-up that finds nothing pending: the new
    // version's own, when the helper has cleaned up before it, else the next one.

    const std::string ready = read_bytes(installation.self(L"ready.json"));
    const test::JsonValue record = test::parse_json(ready);
    EXPECT_EQ(record.at("version").number, patcher_version + 1);
    EXPECT_EQ(record.at("sha256").string, sha256_hex(new_bytes));
    const std::wstring image = test::process_image(static_cast<DWORD>(record.at("pid").number));
    EXPECT_TRUE(same_path_elements(image, installation.target().wstring())) << fs::path(image).string();
    GetParam().check(installation);
}

fs::path outside_file(SelfInstallation& installation) {
    return installation.folder().parent_path() / (installation.folder().filename().wstring() + L"-outside.bin");
}

INSTANTIATE_TEST_SUITE_P(
    States, SelfHandOverFrom,
    testing::Values(Beforehand{"Nothing", [](SelfInstallation&) {}, [](SelfInstallation&) {}},
                    // The helper copy's name is a hard link to a file outside the installation: the copy
                    // replaces the name and leaves that file as it was.
                    Beforehand{"HardLinkAtTheHelperCopy",
                               [](SelfInstallation& installation) {
                                   test::write_bytes(outside_file(installation), "a file of someone else");
                                   ASSERT_TRUE(CreateHardLinkW(installation.state(L"self-helper.exe").c_str(),
                                                               outside_file(installation).c_str(), nullptr));
                               },
                               [](SelfInstallation& installation) {
                                   EXPECT_EQ(read_bytes(outside_file(installation)), "a file of someone else");
                                   fs::remove(outside_file(installation));
                               }},
                    // A helper was stopped while it cleaned up after a confirmed update: the installed
                    // patcher is the confirmed one and its backup is still there. The next update goes
                    // ahead instead of asking for a recovery that would put the replaced patcher back.
                    Beforehand{"BackupOfAConfirmedUpdate",
                               [](SelfInstallation& installation) {
                                   const std::string installed = read_bytes(installation.target());
                                   fs::create_directories(installation.self(L""));
                                   test::write_bytes(installation.self(L"previous.bin"), "the patcher it replaced");
                                   test::write_bytes(installation.self(L"previous.sha256"),
                                                     sha256_hex("the patcher it replaced"));
                                   test::write_bytes(installation.self(L"ready.json"),
                                                     "{\"version\":" + std::to_string(patcher_version) +
                                                         ",\"pid\":4321,\"sha256\":\"" + sha256_hex(installed) + "\"}");
                               },
                               [](SelfInstallation&) {}},
                    // A download of another publication was cut: its bytes are not resumed onto the
                    // new object, with the record of the descriptor it was for and without one (a
                    // partial left by an earlier patcher).
                    Beforehand{"PartialOfAnotherPublication",
                               [](SelfInstallation& installation) {
                                   const std::string other = stub_bytes();
                                   fs::create_directories(installation.self(L""));
                                   test::write_bytes(installation.self(L"candidate.bin"), other.substr(0, 23783));
                                   test::write_bytes(installation.self(L"candidate.for"),
                                                     sha256_hex(other) + "\t" + std::to_string(other.size()));
                               },
                               [](SelfInstallation&) {}},
                    Beforehand{"PartialLeftByAnEarlierPatcher",
                               [](SelfInstallation& installation) {
                                   fs::create_directories(installation.self(L""));
                                   test::write_bytes(installation.self(L"candidate.bin"),
                                                     stub_bytes().substr(0, 23783));
                               },
                               [](SelfInstallation&) {}},
                    // The earlier patcher's record of a failed digest names this very executable: it
                    // no longer holds anything back, and goes.
                    Beforehand{"EarlierFailedRecord",
                               [](SelfInstallation& installation) {
                                   fs::create_directories(installation.self(L""));
                                   test::write_bytes(installation.self(L"failed.sha256"),
                                                     sha256_hex(read_bytes(test::newer_patcher())));
                               },
                               [](SelfInstallation& installation) {
                                   EXPECT_FALSE(fs::exists(installation.self(L"failed.sha256")));
                               }}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The server answers wrongly once (a proxy's page, a flipped bit), then right: the staging
// fetches the object whole again within the same run and the new version is installed.
struct WrongAnswer {
    const char* name;
    std::string (*first)(const std::string& executable);
};

class AWrongAnswerOnce : public testing::TestWithParam<WrongAnswer> {};

TEST_P(AWrongAnswerOnce, ThenTheRightOneInstallsTheNewVersion) {
    SelfInstallation installation;
    const std::string new_bytes = read_bytes(test::newer_patcher());
    const std::string digest = sha256_hex(new_bytes);
    const std::string text = self_descriptor_text(patcher_version + 1, patcher_version, new_bytes.size(), digest);
    test::ScriptedServer server(R"({"/self.rpm": [{"body_file": "self.rpm"}], "/self.sig": [{"body_file": "self.sig"}],
                                    "/objects/)" + digest + R"(": [{"body_file": "wrong.bin"}, {"body_file": "objects/)" +
                                digest + R"("}]})");
    test::write_bytes(server.folder() / L"self.rpm", text);
    test::write_bytes(server.folder() / L"self.sig", test::sign_with_test_key(text));
    test::write_bytes(server.folder() / L"wrong.bin", GetParam().first(new_bytes));
    test::write_bytes(server.folder() / L"objects" / widen_ascii(digest), new_bytes);
    test::write_bytes(installation.folder() / L"valmorine.ini", "url=" + server.url("/") + "\ndevelopment=1\n");

    EXPECT_EQ(installation.self_update_headless(), 0u) << read_bytes(installation.state(L"operation-error.txt"));
    ASSERT_TRUE(installation.watch_until([&] {
        try {
            return read_bytes(installation.self(L"ready.json")).find(digest) != std::string::npos &&
                   !fs::exists(installation.self(L"previous.bin"));
        } catch (const std::exception&) {
            return false;
        }
    })) << installation.seen();
    EXPECT_EQ(read_bytes(installation.target()), new_bytes);
    int fetched = 0;
    for (const auto& request : server.requests()) fetched += request.path == "/objects/" + digest;
    EXPECT_GE(fetched, 2);
    expect_outcome(installation, HandoverOutcome::confirmed, new_bytes);
}

INSTANTIATE_TEST_SUITE_P(Answers, AWrongAnswerOnce,
                         testing::Values(WrongAnswer{"APage",
                                                     [](const std::string&) {
                                                         return std::string("<html>Service busy</html>");
                                                     }},
                                         WrongAnswer{"AFlippedBit",
                                                     [](const std::string& executable) {
                                                         std::string flipped = executable;
                                                         flipped[flipped.size() / 2] ^= 1;
                                                         return flipped;
                                                     }}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(SelfHandOver, ANewVersionThatEndsBeforeConfirmingIsRolledBack) {
    SelfInstallation installation;
    const std::string old_bytes = read_bytes(installation.target());
    test::write_bytes(installation.folder() / L"stub-mode.txt", "exit");
    installation.publish(stub_bytes(), patcher_version + 1, patcher_version);

    EXPECT_EQ(installation.self_update_headless(), 0u);
    ASSERT_TRUE(installation.watch_until([&] {
        return installation.box_shown("Nouvelle version fermee avant initialisation, restauration effectuee");
    })) << installation.seen();
    EXPECT_TRUE(fs::exists(installation.folder() / L"stub-pid.txt")) << "the new version never ran";
    expect_outcome(installation, HandoverOutcome::rolled_back, stub_bytes());
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
    EXPECT_EQ(read_bytes(installation.self(L"candidate.bin")), stub_bytes());
    EXPECT_TRUE(fs::exists(installation.self(L"pending")));
    EXPECT_FALSE(fs::exists(installation.self(L"previous.bin")));
    // The old patcher was started again, in its window.
    EXPECT_TRUE(
        installation.watch_until([&] { return !installation.running_processes().empty(); }, std::chrono::seconds(20)));
    expect_passed_over(installation);
}

// A new version that never confirms: the helper gives it the first wait and the longer one, then
// ends it, puts the old one back and starts it. No copy of the hung one is left running.
TEST(SelfHandOver, ANewVersionThatNeverConfirmsIsEndedAndRolledBack) {
    SelfInstallation installation;
    const std::string old_bytes = read_bytes(installation.target());
    test::write_bytes(installation.folder() / L"stub-mode.txt", "hang");
    installation.publish(stub_bytes(), patcher_version + 1, patcher_version);

    EXPECT_EQ(installation.self_update_headless(), 0u);
    ASSERT_TRUE(installation.watch_until(
        [&] {
            return installation.box_shown(
                "Redemarrage non confirme : nouvelle version arretee, restauration effectuee");
        },
        std::chrono::seconds(240)))
        << installation.seen();
    expect_outcome(installation, HandoverOutcome::unconfirmed, stub_bytes());
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
    EXPECT_EQ(read_bytes(installation.self(L"candidate.bin")), stub_bytes());
    EXPECT_FALSE(fs::exists(installation.self(L"previous.bin")));
    EXPECT_FALSE(fs::exists(installation.self(L"ready.json")));
    for (const DWORD id : installation.running_processes()) {
        EXPECT_NE(fs::path(test::process_image(id)).filename(), L"stub_patcher.exe");
        EXPECT_TRUE(same_path_elements(test::process_image(id), installation.target().wstring()) ||
                    fs::path(test::process_image(id)).filename() == L"self-helper.exe");
    }
    const std::string runs = read_bytes(installation.folder() / L"stub-pid.txt");
    ASSERT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << runs;
    const DWORD stub = static_cast<DWORD>(std::stoul(runs));
    const UniqueHandle hung(OpenProcess(SYNCHRONIZE, FALSE, stub));
    EXPECT_TRUE(!hung || WaitForSingleObject(hung.get(), 0) == WAIT_OBJECT_0) << "the hung version still runs";
    expect_passed_over(installation);
}

// The threads of a process, suspended or resumed.
void suspend_threads(DWORD process, bool suspend) {
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != process) continue;
        const UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        if (!thread) continue;
        if (suspend) {
            SuspendThread(thread.get());
        } else {
            ResumeThread(thread.get());
        }
    }
}

// The new version started by the helper, caught as soon as it runs and held suspended: the
// process at the installation's path that is not `old_patcher`. 0 when none came in time.
DWORD hold_new_version(SelfInstallation& installation, DWORD old_patcher) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const DWORD id : installation.running_processes()) {
            if (id == old_patcher || !same_path_elements(test::process_image(id), installation.target().wstring())) {
                continue;
            }
            suspend_threads(id, true);
            return id;
        }
    }
    return 0;
}

// What a slow machine does: the new version starts after the helper's first wait of 30 s. Its
// confirmation still counts, with the helper waiting (`helper_stays`) or stopped meanwhile, as
// a crash or a kill would stop it.
class ALateStart : public testing::TestWithParam<bool> {};

TEST_P(ALateStart, IsKeptOnceItConfirms) {
    SelfInstallation installation;
    const std::string new_bytes = read_bytes(test::newer_patcher());
    installation.publish_with_tool(test::newer_patcher());
    test::ChildProcess old_patcher(installation.target(), L"--self-update-only", installation.folder());
    const DWORD held = hold_new_version(installation, GetProcessId(old_patcher.handle()));
    ASSERT_NE(held, 0u) << installation.seen();
    ASSERT_FALSE(fs::exists(installation.self(L"ready.json"))) << "confirmed before it could be held";
    EXPECT_EQ(old_patcher.wait(), 0u);
    EXPECT_EQ(read_bytes(installation.target()), new_bytes);

    DWORD helper = 0;
    for (const DWORD id : installation.running_processes()) {
        if (fs::path(test::process_image(id)).filename() == L"self-helper.exe") helper = id;
    }
    ASSERT_NE(helper, 0u) << installation.seen();
    const UniqueHandle helper_process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, helper));
    ASSERT_TRUE(helper_process);
    // Past the helper's first wait.
    EXPECT_EQ(WaitForSingleObject(helper_process.get(), 35000), static_cast<DWORD>(WAIT_TIMEOUT));
    if (!GetParam()) {
        TerminateProcess(helper_process.get(), 77);
        WaitForSingleObject(helper_process.get(), 10000);
    }
    suspend_threads(held, false);

    ASSERT_TRUE(installation.watch_until([&] {
        try {
            return read_bytes(installation.self(L"ready.json")).find(sha256_hex(new_bytes)) != std::string::npos &&
                   !fs::exists(installation.self(L"previous.bin")) && !fs::exists(installation.self(L"pending"));
        } catch (const std::exception&) {
            return false;
        }
    })) << installation.seen();
    if (GetParam()) {
        EXPECT_EQ(WaitForSingleObject(helper_process.get(), 30000), static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD code = 1;
        GetExitCodeProcess(helper_process.get(), &code);
        EXPECT_EQ(code, 0u);
    }
    expect_outcome(installation, HandoverOutcome::confirmed, new_bytes);
    EXPECT_EQ(read_bytes(installation.target()), new_bytes);
    EXPECT_TRUE(installation.boxes().empty()) << installation.seen();
}

INSTANTIATE_TEST_SUITE_P(Helper, ALateStart, testing::Bool(),
                         [](const auto& test_case) { return test_case.param ? "HelperWaiting" : "HelperStopped"; });

// A "new version" that is no program at all: the helper cannot start it, puts the old one back
// and leaves it for the player to start.
TEST(SelfHandOver, ANewVersionThatCannotStartIsRolledBack) {
    SelfInstallation installation;
    const std::string old_bytes = read_bytes(installation.target());
    const std::string not_a_program = test::patterned_bytes(5000);
    installation.publish(not_a_program, patcher_version + 1, patcher_version);

    EXPECT_EQ(installation.self_update_headless(), 0u);
    ASSERT_TRUE(installation.watch_until([&] { return installation.box_shown("Redemarrage du patcher impossible"); }))
        << installation.seen();
    const auto record = expect_outcome(installation, HandoverOutcome::not_started, not_a_program);
    if (record) {
        EXPECT_EQ(record->failures, 1u);
    }
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
    EXPECT_EQ(read_bytes(installation.self(L"candidate.bin")), not_a_program);
    EXPECT_TRUE(fs::exists(installation.self(L"pending")));
    EXPECT_FALSE(fs::exists(installation.self(L"previous.bin")));
}

// A helper run by hand against a real installed patcher in its window, which never asked to be
// replaced unless the test makes its event.
class HandMadeParent : public testing::Test {
protected:
    HandMadeParent() {
        installation.stage(read_bytes(test::newer_patcher()), patcher_version + 1, patcher_version);
        helper = installation.copy_helper();
    }

    // Runs the helper against the parent to its end; returns its exit code.
    std::uint32_t run_helper(const std::function<void()>& while_waiting = {}) {
        test::ChildProcess run(helper, L"--self-helper " + std::to_wstring(parent.id()), installation.folder());
        bool handled = false;
        EXPECT_TRUE(installation.watch_until(
            [&] {
                if (!handled && while_waiting) {
                    handled = true;
                    while_waiting();
                }
                return ended(run);
            },
            std::chrono::seconds(100)))
            << installation.seen();
        return exit_code(run);
    }

    SelfInstallation installation;
    fs::path helper;
    const std::string old_bytes = read_bytes(installation.target());
    test::ChildProcess parent{installation.target(), L"", installation.folder()};
};

TEST_F(HandMadeParent, AParentThatDidNotAskIsLeftAlone) {
    EXPECT_EQ(run_helper(), 1u);
    EXPECT_TRUE(installation.box_shown("Parent ne demande pas le remplacement")) << installation.seen();
    EXPECT_EQ(WaitForSingleObject(parent.handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the parent was ended";
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
}

TEST_F(HandMadeParent, ABackupWaitingForRecoveryStopsTheSwap) {
    test::write_bytes(installation.self(L"previous.bin"), "an older patcher");
    const std::wstring name = L"Local\\ValmorineSelfParent_" + std::to_wstring(parent.id());
    const HANDLE asked = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(asked, nullptr);
    // Once the helper has asked, the parent goes, as a real one does.
    EXPECT_EQ(run_helper([&] {
                  if (WaitForSingleObject(asked, 30000) == WAIT_OBJECT_0) parent.kill(0);
              }),
              1u);
    CloseHandle(asked);
    EXPECT_TRUE(installation.box_shown("Recuperation precedente a traiter avant nouvelle auto-mise a jour"))
        << installation.seen();
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
    EXPECT_EQ(read_bytes(installation.self(L"previous.bin")), "an older patcher");
    EXPECT_TRUE(fs::exists(installation.self(L"candidate.bin")));
}

// Another process made the helper's ready event and set it before the new version could: that
// is no confirmation. The helper puts the old executable back and keeps everything staged.
TEST_F(HandMadeParent, AReadyEventMadeBeforehandIsNoConfirmation) {
    const UniqueHandle asked(
        CreateEventW(nullptr, TRUE, FALSE, (L"Local\\ValmorineSelfParent_" + std::to_wstring(parent.id())).c_str()));
    ASSERT_TRUE(asked);
    test::SuspendedStart run(helper, L"--self-helper " + std::to_wstring(parent.id()), installation.folder());
    const UniqueHandle planted(
        CreateEventW(nullptr, TRUE, TRUE, (L"Local\\ValmorineSelfReady_" + std::to_wstring(run.id())).c_str()));
    ASSERT_TRUE(planted);
    run.resume();
    bool parent_gone = false;
    ASSERT_TRUE(installation.watch_until([&] {
        // Once the helper has asked, the parent goes, as a real one does.
        if (!parent_gone && WaitForSingleObject(asked.get(), 0) == WAIT_OBJECT_0) {
            parent.kill(0);
            parent_gone = true;
        }
        return WaitForSingleObject(run.handle(), 0) == WAIT_OBJECT_0;
    })) << installation.seen();
    DWORD code = 0;
    GetExitCodeProcess(run.handle(), &code);
    EXPECT_EQ(code, 1u);
    EXPECT_TRUE(parent_gone) << "the helper never asked";
    EXPECT_TRUE(installation.box_shown("Handshake de redemarrage impossible")) << installation.seen();
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
    EXPECT_EQ(read_bytes(installation.self(L"candidate.bin")), read_bytes(test::newer_patcher()));
    EXPECT_TRUE(fs::exists(installation.self(L"pending")));
    EXPECT_FALSE(fs::exists(installation.self(L"previous.bin")));
    EXPECT_FALSE(fs::exists(installation.self(L"ready.json")));
}

TEST_F(HandMadeParent, AParentThatStaysOpenStopsTheSwapAfterAMinute) {
    const std::wstring name = L"Local\\ValmorineSelfParent_" + std::to_wstring(parent.id());
    const HANDLE asked = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(run_helper(), 1u);
    EXPECT_EQ(WaitForSingleObject(asked, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "the helper never asked";
    CloseHandle(asked);
    EXPECT_TRUE(installation.box_shown("Le patcher precedent ne s'est pas ferme")) << installation.seen();
    EXPECT_EQ(read_bytes(installation.target()), old_bytes);
    EXPECT_FALSE(fs::exists(installation.self(L"previous.bin")));
}

}  // namespace
}  // namespace valmorine
