/*
 * Builds the transport from the configured url and development flag.
 */
#include "operations/server_transport.h"

namespace valmorine {

WinTransport update_server_transport(const Config& config) {
    return WinTransport(config.url, origin_mode(config.development));
}

}  // namespace valmorine
