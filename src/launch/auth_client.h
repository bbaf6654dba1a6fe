// Tickets from the game's authentication service: one TCP connection, one request, one answer
// per call, nothing kept between calls.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <span>

#include "launch/gate_messages.h"
#include "launch/launch_platform.h"
#include "launch/socket_handles.h"
#include "launch/wiped_bytes.h"

namespace valmorine {

// The first address of the list that accepts a connection within 3 seconds, in the order
// given; an invalid socket when none does. The socket is left in non-blocking mode.
UniqueSocket connect_first_address(const addrinfo* addresses);

// Throws the messages of each step; the socket and the sockets library are released on
// every path, and the answer buffer is zeroed. Once connected, the request and its answer
// have 5 seconds in all (3 at most for each send or receive); an answer that has not arrived
// whole by then is the service's failure, "Serveur d'autorisation inaccessible ou incompatible".
Ticket request_ticket(const AuthDestination& destination, std::uint64_t sequence,
                      std::span<const unsigned char, 32> request_id, std::span<const unsigned char, 64> forwarded,
                      const LaunchPlatform& platform = system_launch_platform());

}  // namespace valmorine
