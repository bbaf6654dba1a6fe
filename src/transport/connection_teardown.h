// Ending a request's TCP connection from outside the request. Under Wine an abandoned request
// goes on reading: closing its handle does not stop the worker thread that takes its header
// block (and keeps every line of an endless one), nor a read that waits for its bytes. Only
// the connection's end stops them. The platform tells each request's local and remote address
// (WINHTTP_OPTION_CONNECTION_INFO); the socket with both is shut down, which ends any read on
// it with an error, and the platform still closes it as its own.
#pragma once

#include <winsock2.h>

#include <optional>

#include "transport/winhttp_handles.h"

namespace valmorine {

struct ConnectionAddresses {
    sockaddr_storage local{};
    sockaddr_storage remote{};
};

// The addresses of the request's connection, once it is connected; none where the platform
// does not tell them.
std::optional<ConnectionAddresses> connection_addresses(HINTERNET request);

// Shuts down, in both directions, the socket of this process bound to exactly these two
// addresses; true when one was found. A search over the process's handle values, made only
// for a request given up.
bool shut_down_connection(const ConnectionAddresses& addresses);

}  // namespace valmorine
