#include "launch/game_launch.h"

#include <windows.h>

#include <optional>
#include <string>

#include "config/config.h"
#include "core/error.h"
#include "core/handles.h"
#include "files/safe_paths.h"
#include "install/installer.h"
#include "launch/auth_client.h"
#include "launch/game_environment.h"
#include "launch/gate_channel.h"
#include "launch/gate_session.h"
#include "launch/launch_platform.h"
#include "launch/play_readiness.h"
#include "launch/session_records.h"
#include "launch/window_probe.h"
#include "release/installed_state.h"
#include "state/install_lock.h"
#include "state/session_lock.h"

namespace valmorine {
namespace {

constexpr DWORD pipe_buffer_bytes = 4096;
constexpr std::uint64_t hello_ms = 30000;
// Sets the pace of the session loop: the pipe is checked and the probe stepped about every 50 ms.
constexpr DWORD loop_wait_ms = 50;
// Used both for a game that is being terminated and for one that should exit by itself after the
// session ends.
constexpr DWORD end_wait_ms = 5000;

// The two anonymous pipes of the private channel. The game's ends are inheritable (and only
// reach the game through the handle list); the patcher's ends are not. The patcher's write end
// does not block: a game that stops reading must not stop the session (its limits, its probe,
// its end).
struct PrivateChannel {
    // Downstream carries bytes from the patcher to the game, upstream from the game to the
    // patcher.
    UniqueHandle downstream_read;
    UniqueHandle downstream_write;
    UniqueHandle upstream_read;
    UniqueHandle upstream_write;
};

// One SECURITY_ATTRIBUTES applies to both ends of a pipe, so all four handles start inheritable
// and the flag is then cleared on the patcher's two. If a step fails, the handles already created
// are released with the local channel.
PrivateChannel create_private_channel(const LaunchPlatform& platform) {
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof(inherit);
    inherit.bInheritHandle = TRUE;
    PrivateChannel channel;
    DWORD no_wait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (!platform.create_pipe(channel.downstream_read.put(), channel.downstream_write.put(), &inherit,
                              pipe_buffer_bytes) ||
        !platform.create_pipe(channel.upstream_read.put(), channel.upstream_write.put(), &inherit, pipe_buffer_bytes) ||
        !platform.set_handle_information(channel.downstream_write.get(), HANDLE_FLAG_INHERIT, 0) ||
        !platform.set_handle_information(channel.upstream_read.get(), HANDLE_FLAG_INHERIT, 0) ||
        !platform.set_pipe_state(channel.downstream_write.get(), &no_wait, nullptr, nullptr)) {
        throw Error("Creation du canal prive impossible");
    }
    return channel;
}

// Until the game's exit code has been read, no failure leaves a game running that the
// patcher has lost track of.
class TerminationGuard {
public:
    // The handle is borrowed, not owned: it must stay open for as long as the guard is armed.
    explicit TerminationGuard(HANDLE process) noexcept : process_(process) {}
    ~TerminationGuard() {
        if (process_ == nullptr) return;
        // TerminateProcess only starts the termination, so the wait gives the process time to be
        // really gone.
        TerminateProcess(process_, game_terminated_code);
        WaitForSingleObject(process_, end_wait_ms);
    }
    TerminationGuard(const TerminationGuard&) = delete;
    TerminationGuard& operator=(const TerminationGuard&) = delete;
    void disarm() noexcept { process_ = nullptr; }

private:
    HANDLE process_;
};

}  // namespace

// A refusal by the engine is reported first, whatever the purpose. A missing window matters only
// for a startup validation; other exit codes pass through to the caller.
void judge_session_end(std::uint32_t exit_code, LaunchPurpose purpose, bool window_reported) {
    if (exit_code == game_refused_authorization_code) throw Error("Autorisation locale refusee par le moteur");
    if (purpose == LaunchPurpose::startup_validation && !window_reported) {
        throw Error("Fenetre de jeu non observee");
    }
}

std::uint32_t launch_game(const std::filesystem::path& installation, const std::string& trusted_key, int show_state,
                          LaunchPurpose purpose, const RefusalNote& on_refusal) {
    return launch_game(installation, trusted_key, show_state, purpose, system_launch_platform(), on_refusal);
}

std::uint32_t launch_game(const std::filesystem::path& installation, const std::string& trusted_key, int show_state,
                          LaunchPurpose purpose, const LaunchPlatform& platform, const RefusalNote& on_refusal) {
    std::optional<InstallLock> install_lock(std::in_place, installation);
    const SessionLock session_lock(installation, SessionLockMode::shared, LockInheritance::inherited);

    // The compiled previous key still reads an installed state written before a key change.
    const Installer installer(installation, trusted_key, default_config().previous_key);
    const std::filesystem::path& root = installer.root();
    const Release installed = installer.load_installed();
    const FileEntry* client = find_client_entry(installed);
    if (installed.sequence == 0 || client == nullptr || !installation_matches(root, installed)) {
        throw Error("Client signe absent ou modifie : verification requise");
    }
    const std::filesystem::path client_path = join_under(root, client->path);
    check_play_readiness(root, installed);
    const Config config = load_config(root);

    PrivateChannel channel = create_private_channel(platform);

    ProcThreadAttributeList attributes(1, platform.initialize_attribute_list);
    if (!attributes.valid()) throw Error("Attributs de lancement indisponibles");
    // The list points at this array until the process is created.
    HANDLE inherited[3] = {channel.downstream_read.get(), channel.upstream_write.get(), session_lock.handle()};
    if (!platform.update_attribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof(inherited),
                                   nullptr, nullptr)) {
        throw Error("Restriction des handles herites impossible");
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    // Null standard handles: without them the game would be handed the patcher's own
    // output and error (a pipe or a file of whoever started the patcher).
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = static_cast<WORD>(show_state);
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = nullptr;
    startup.StartupInfo.hStdError = nullptr;
    startup.lpAttributeList = attributes.get();

    std::wstring environment = game_environment_block(current_environment(platform),
                                                      reinterpret_cast<std::uintptr_t>(channel.downstream_read.get()),
                                                      reinterpret_cast<std::uintptr_t>(channel.upstream_write.get()));
    std::wstring command_line = L"\"" + client_path.wstring() + L"\"";

    PROCESS_INFORMATION started{};
    if (!CreateProcessW(client_path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, environment.data(), root.c_str(),
                        &startup.StartupInfo, &started)) {
        throw Error("Lancement du moteur impossible (Win32 " + std::to_string(GetLastError()) + ")");
    }
    const UniqueHandle process(started.hProcess);
    UniqueHandle primary_thread(started.hThread);
    primary_thread.reset();
    const std::uint32_t game_pid = started.dwProcessId;
    // Only the game holds its ends now: the pipes break when it closes them or ends.
    channel.downstream_read.reset();
    channel.upstream_write.reset();

    TerminationGuard guard(process.get());
    const std::uint64_t launch_time = GetTickCount64();

    const SessionRecords records(root, game_pid);
    PipeChannel pipes(channel.upstream_read.get(), channel.downstream_write.get(), process.get());
    const TicketSource tickets = [&platform](const AuthDestination& destination, std::uint64_t sequence,
                                             std::span<const unsigned char, 32> request_id,
                                             std::span<const unsigned char, 64> forwarded) {
        return request_ticket(destination, sequence, request_id, forwarded, platform);
    };
    GateSession gate(pipes, records, AuthDestination{config.server_authorization, config.auth_host, config.auth_port},
                     installed.sequence, tickets, platform);
    if (on_refusal) gate.on_refusal(on_refusal);
    gate.handshake(game_pid, launch_time + hello_ms);
    install_lock.reset();
    gate.announce();

    std::optional<WindowProbe> probe;
    if (purpose == LaunchPurpose::startup_validation) probe.emplace(root, game_pid, launch_time);
    for (;;) {
        if (WaitForSingleObject(process.get(), loop_wait_ms) != WAIT_TIMEOUT) break;
        DWORD waiting = 0;
        if (!PeekNamedPipe(channel.upstream_read.get(), nullptr, 0, nullptr, &waiting, nullptr)) break;
        if (waiting > 0) gate.serve_request();
        if (probe) probe->probe_step();
    }

    gate.end();
    channel.upstream_read.reset();
    channel.downstream_write.reset();
    if (WaitForSingleObject(process.get(), end_wait_ms) != WAIT_OBJECT_0) throw Error("Canal du moteur perdu");
    DWORD exit_code = 0;
    if (!platform.exit_code_of(process.get(), &exit_code)) throw Error("Code moteur inaccessible");
    guard.disarm();
    judge_session_end(exit_code, purpose, probe && probe->reported());
    return exit_code;
}

}  // namespace valmorine
