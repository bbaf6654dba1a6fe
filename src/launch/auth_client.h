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

// The first address of the list that accepts a connection, in the order given, each within 3
// seconds and all before `deadline` (a GetTickCount64 time); an invalid socket when none does.
// The socket is left in non-blocking mode.
UniqueSocket connect_first_address(const addrinfo* addresses, std::uint64_t deadline);

// Throws the messages of each step; the socket and the sockets library are released on
// every path, and the answer buffer is zeroed. The whole request has 5 seconds, from the first
// connection attempt to the last byte of the answer (3 at most for each address, send or
// receive): a host whose many addresses stay silent, or a service that trickles its answer,
// cannot hold the game's request (and its session) for minutes. No address connected by then
// is "Serveur d'autorisation injoignable"; an answer not whole by then is the service's
// failure, "Serveur d'autorisation inaccessible ou incompatible".
Ticket request_ticket(const AuthDestination& destination, std::uint64_t sequence,
                      std::span<const unsigned char, 32> request_id, std::span<const unsigned char, 64> forwarded,
                      const LaunchPlatform& platform = system_launch_platform());

}  // namespace valmorine
