/*
 * Fills the launch call table with the Windows functions themselves and hands out one shared,
 * constant instance.
 */
#include "launch/launch_platform.h"

namespace valmorine {

const LaunchPlatform& system_launch_platform() {
    // Built on the first call and kept until the process exits, so GateSession may hold a
    // reference to it.
    static const LaunchPlatform system{
        .create_pipe = ::CreatePipe,
        .set_handle_information = ::SetHandleInformation,
        .set_pipe_state = ::SetNamedPipeHandleState,
        .initialize_attribute_list = ::InitializeProcThreadAttributeList,
        .update_attribute = ::UpdateProcThreadAttribute,
        .environment_strings = ::GetEnvironmentStringsW,
        .exit_code_of = ::GetExitCodeProcess,
        .generate_random = ::BCryptGenRandom,
        .start_sockets = ::WSAStartup,
        .send = ::send,
    };
    return system;
}

}  // namespace valmorine
