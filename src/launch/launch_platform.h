// The system calls of a launch whose failure the session must handle: creating the private
// channel, the handle list, the environment, the nonce, the sockets of a ticket request and
// the game's exit code. They are reached through this table of the system's own functions, so
// that a test can make exactly one of them fail during a real launch; the product only ever
// passes system_launch_platform().
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

namespace valmorine {

struct LaunchPlatform {
    decltype(&::CreatePipe) create_pipe;
    decltype(&::SetHandleInformation) set_handle_information;
    decltype(&::SetNamedPipeHandleState) set_pipe_state;
    decltype(&::InitializeProcThreadAttributeList) initialize_attribute_list;
    decltype(&::UpdateProcThreadAttribute) update_attribute;
    decltype(&::GetEnvironmentStringsW) environment_strings;
    decltype(&::GetExitCodeProcess) exit_code_of;
    decltype(&::BCryptGenRandom) generate_random;
    decltype(&::WSAStartup) start_sockets;
    decltype(&::send) send;
};

// The table of the real system calls.
const LaunchPlatform& system_launch_platform();

}  // namespace valmorine
