// Real launches of the test game client in which one system call fails: the pipes, the handle
// list, the environment, the nonce, the sockets of a ticket request, the game's exit code.
// Each failure is judged by what it leaves: a game never started, a game terminated with 74,
// a game that ended on its own, or one refused request in a session that goes on.
#include <gtest/gtest.h>

#include "launch/launch_platform.h"

#include <atomic>
#include <future>

#include "doubles/auth_service.h"
#include "launch/game_installation.h"
#include "launch/game_launch.h"
#include "launch/session_records.h"
#include "state/install_lock.h"
#include "state/session_lock.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/hex.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

// The replaced call fails once, at its failing_call-th use (from 1); every other use goes to
// the system.
std::atomic<int> failing_call{1};
std::atomic<int> calls{0};

bool this_call_fails() { return ++calls == failing_call; }

BOOL WINAPI failing_create_pipe(PHANDLE read, PHANDLE write, LPSECURITY_ATTRIBUTES attributes, DWORD size) {
    if (!this_call_fails()) return CreatePipe(read, write, attributes, size);
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return FALSE;
}

BOOL WINAPI failing_set_handle_information(HANDLE handle, DWORD mask, DWORD flags) {
    if (!this_call_fails()) return SetHandleInformation(handle, mask, flags);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL WINAPI failing_set_pipe_state(HANDLE pipe, LPDWORD mode, LPDWORD collection_count, LPDWORD collection_timeout) {
    if (!this_call_fails()) return SetNamedPipeHandleState(pipe, mode, collection_count, collection_timeout);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL WINAPI failing_initialize_attribute_list(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count, DWORD flags,
                                              PSIZE_T size) {
    if (!this_call_fails()) return InitializeProcThreadAttributeList(list, count, flags, size);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

BOOL WINAPI failing_update_attribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute, PVOID value,
                                     SIZE_T size, PVOID previous, PSIZE_T return_size) {
    if (!this_call_fails())
        return UpdateProcThreadAttribute(list, flags, attribute, value, size, previous, return_size);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

LPWCH WINAPI failing_environment_strings() {
    if (!this_call_fails()) return GetEnvironmentStringsW();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

BOOL WINAPI failing_exit_code_of(HANDLE process, LPDWORD code) {
    if (!this_call_fails()) return GetExitCodeProcess(process, code);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

NTSTATUS WINAPI failing_generate_random(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG size, ULONG flags) {
    if (!this_call_fails()) return BCryptGenRandom(algorithm, buffer, size, flags);
    return static_cast<NTSTATUS>(0xC0000001L);  // STATUS_UNSUCCESSFUL
}

int WSAAPI failing_start_sockets(WORD version, LPWSADATA data) {
    if (!this_call_fails()) return WSAStartup(version, data);
    return WSASYSNOTREADY;
}

int WSAAPI failing_send(SOCKET socket, const char* bytes, int size, int flags) {
    if (!this_call_fails()) return send(socket, bytes, size, flags);
    WSASetLastError(WSAECONNRESET);
    return SOCKET_ERROR;
}

// What the failure leaves, as the launch's rules say.
enum class Outcome {
    never_started,    // the launch fails before the game exists
    terminated,       // the game was running: terminated with 74, then the launch fails
    ended,            // the game had ended on its own when the failure came
    request_refused,  // one request answered "refused" with an "error" record; the session goes on
};

struct PlatformFailure {
    const char* name;
    void (*replace)(LaunchPlatform&);
    int failing_call;
    const char* message;
    Outcome outcome;
};

void PrintTo(const PlatformFailure& failure, std::ostream* out) { *out << failure.name; }

std::vector<std::string> session_record_files(const test::GameInstallation& installation) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(installation / L".valmorine")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("session-") || name.starts_with("launch-")) names.push_back(name);
    }
    return names;
}

// Taken from another thread: the lock is counted per owning thread, so this thread could
// take it again even if the launch had leaked it.
bool install_lock_free(const fs::path& installation) {
    return std::async(std::launch::async,
                      [&] { return test::error_message([&] { InstallLock lock(installation); }) == test::no_error; })
        .get();
}

// The pipes and files this process holds, found by asking for each handle value's flags and
// type (Wine answers 0 to GetProcessHandleCount). Other kinds of handle are left out: Wine's
// own threads and events come and go while a test runs.
std::size_t pipes_and_files_held() {
    std::size_t held = 0;
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!GetHandleInformation(handle, &flags)) continue;
        const DWORD type = GetFileType(handle);
        if (type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK) ++held;
    }
    return held;
}

class PlatformFailures : public ::testing::TestWithParam<PlatformFailure> {
protected:
    test::GameInstallation installation;
    LaunchPlatform platform = system_launch_platform();

    void SetUp() override {
        GetParam().replace(platform);
        failing_call = GetParam().failing_call;
        calls = 0;
    }

    std::string launch_failure(std::uint32_t* code = nullptr) {
        return test::error_message([&] {
            const std::uint32_t exit_code =
                launch_game(installation.path(), test::test_public_key(), SW_SHOWNORMAL, LaunchPurpose::play, platform);
            if (code != nullptr) *code = exit_code;
        });
    }

    std::string record(const std::string& kind) {
        return installation.state_file(
            session_record_name(static_cast<std::uint32_t>(std::stoul(installation.reported("pid"))), kind));
    }
};

TEST_P(PlatformFailures, LeaveWhatTheLaunchPromises) {
    const PlatformFailure& failure = GetParam();
    switch (failure.outcome) {
        case Outcome::never_started: {
            EXPECT_EQ(launch_failure(), failure.message);
            EXPECT_EQ(calls, failure.failing_call) << "the launch went on past the failed call";
            // Everything acquired before the failure was released: the same failure again holds
            // no more pipes or files than the first left (the first may have opened what stays).
            const std::size_t after_first = pipes_and_files_held();
            calls = 0;
            EXPECT_EQ(launch_failure(), failure.message);
            EXPECT_EQ(pipes_and_files_held(), after_first);
            EXPECT_TRUE(installation.report().empty()) << "the game was started";
            EXPECT_TRUE(session_record_files(installation).empty())
                << ::testing::PrintToString(session_record_files(installation));
            break;
        }
        case Outcome::terminated: {
            installation.script({"hello", "hang"});
            test::GameWatcher game(installation);
            EXPECT_EQ(launch_failure(), failure.message);
            EXPECT_EQ(game.exit_code(), game_terminated_code);
            // The failure came before the channel was announced: no record of this session.
            EXPECT_TRUE(session_record_files(installation).empty())
                << ::testing::PrintToString(session_record_files(installation));
            break;
        }
        case Outcome::ended: {
            installation.script({"hello", "exit 5"});
            test::GameWatcher game(installation);
            EXPECT_EQ(launch_failure(), failure.message);
            // Its own code: the game had ended, nothing terminated it.
            EXPECT_EQ(game.exit_code(), 5u);
            EXPECT_EQ(record("status"), "Recette locale : canal prive actif ; validation serveur non configuree");
            break;
        }
        case Outcome::request_refused: {
            test::AuthReply reply;
            reply.ticket = std::string(32, '\x6B');
            test::AuthServiceDouble service({reply});
            const std::string port = std::to_string(service.port());
            installation.configure("development=1\nserver_authorization=1\nauth_host=127.0.0.1\nauth_port=" + port +
                                   "\n");
            installation.script({"hello", "request 1 127.0.0.1 " + port, "request 2 127.0.0.1 " + port, "exit 0"});
            std::uint32_t code = 99;
            EXPECT_EQ(launch_failure(&code), test::no_error);
            EXPECT_EQ(code, 0u);
            EXPECT_TRUE(
                installation.report_has("response 1 magic=VMG1 result=1 id=" + hex_encode(std::string(32, '\x01')) +
                                        " ticket=" + std::string(64, '0')));
            EXPECT_EQ(record("error"), failure.message);
            EXPECT_EQ(installation.state_file("launch-error.txt"), failure.message);
            // The next request is served normally.
            EXPECT_TRUE(
                installation.report_has("response 2 magic=VMG1 result=0 id=" + hex_encode(std::string(32, '\x02')) +
                                        " ticket=" + hex_encode(reply.ticket)));
            EXPECT_EQ(record("status"), "Ticket serveur obtenu ; empreinte SHA-256 : " + sha256_hex(reply.ticket));
            ASSERT_FALSE(service.requests().empty());
            EXPECT_EQ(service.requests().back().substr(9, 32), std::string(32, '\x02'));
            break;
        }
    }
    EXPECT_GE(calls, failure.failing_call) << "the replaced call was not reached";
    // Nothing of the session is held any more: no game holds the session lock, and another
    // operation may start.
    EXPECT_FALSE(sessions_active(installation.path()));
    EXPECT_TRUE(install_lock_free(installation.path()));
}

INSTANTIATE_TEST_SUITE_P(
    LaunchGame, PlatformFailures,
    ::testing::Values(
        PlatformFailure{"downstream_pipe", [](LaunchPlatform& p) { p.create_pipe = failing_create_pipe; }, 1,
                        "Creation du canal prive impossible", Outcome::never_started},
        PlatformFailure{"upstream_pipe", [](LaunchPlatform& p) { p.create_pipe = failing_create_pipe; }, 2,
                        "Creation du canal prive impossible", Outcome::never_started},
        PlatformFailure{"downstream_write_end_flag",
                        [](LaunchPlatform& p) { p.set_handle_information = failing_set_handle_information; }, 1,
                        "Creation du canal prive impossible", Outcome::never_started},
        PlatformFailure{"upstream_read_end_flag",
                        [](LaunchPlatform& p) { p.set_handle_information = failing_set_handle_information; }, 2,
                        "Creation du canal prive impossible", Outcome::never_started},
        PlatformFailure{"downstream_write_end_nonblocking",
                        [](LaunchPlatform& p) { p.set_pipe_state = failing_set_pipe_state; }, 1,
                        "Creation du canal prive impossible", Outcome::never_started},
        // The first call only asks for the size; the second initialises the list.
        PlatformFailure{"attribute_list",
                        [](LaunchPlatform& p) { p.initialize_attribute_list = failing_initialize_attribute_list; }, 2,
                        "Attributs de lancement indisponibles", Outcome::never_started},
        PlatformFailure{"handle_list", [](LaunchPlatform& p) { p.update_attribute = failing_update_attribute; }, 1,
                        "Restriction des handles herites impossible", Outcome::never_started},
        PlatformFailure{"environment_block",
                        [](LaunchPlatform& p) { p.environment_strings = failing_environment_strings; }, 1,
                        "Environnement inaccessible", Outcome::never_started},
        PlatformFailure{"nonce", [](LaunchPlatform& p) { p.generate_random = failing_generate_random; }, 1,
                        "Aleatoire Windows indisponible", Outcome::terminated},
        PlatformFailure{"exit_code", [](LaunchPlatform& p) { p.exit_code_of = failing_exit_code_of; }, 1,
                        "Code moteur inaccessible", Outcome::ended},
        PlatformFailure{"sockets_library", [](LaunchPlatform& p) { p.start_sockets = failing_start_sockets; }, 1,
                        "Reseau Windows indisponible", Outcome::request_refused},
        PlatformFailure{"ticket_request_send", [](LaunchPlatform& p) { p.send = failing_send; }, 1,
                        "Envoi de l'autorisation impossible", Outcome::request_refused}),
    [](const ::testing::TestParamInfo<PlatformFailure>& failure) { return std::string(failure.param.name); });

}  // namespace
}  // namespace valmorine
