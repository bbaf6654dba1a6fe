// The transport to the configured update server: the one place every use case builds it.
#pragma once

#include "config/config.h"
#include "transport/win_transport.h"

namespace valmorine {

// Applies the URL policy to the configured url with the configured development flag.
WinTransport update_server_transport(const Config& config);

}  // namespace valmorine
