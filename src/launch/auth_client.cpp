#include "launch/auth_client.h"

#include <algorithm>
#include <string>

#include "core/error.h"
#include "launch/auth_messages.h"

namespace valmorine {
namespace {

// Each address, each send and each receive may wait this long...
constexpr DWORD exchange_ms = 3000;
// ...and the whole request, connecting included, this long.
constexpr std::uint64_t whole_exchange_ms = 5000;

bool set_blocking(SOCKET socket, bool blocking) {
    u_long mode = blocking ? 0 : 1;
    return ioctlsocket(socket, FIONBIO, &mode) == 0;
}

// The time left before the deadline for one address, send or receive, at most the per-call limit; 0
// when the deadline has passed.
DWORD call_limit(std::uint64_t deadline) {
    const std::uint64_t now = GetTickCount64();
    // Comparing before subtracting keeps the unsigned difference from wrapping. With 1200 ms left
    // the result is 1200; with 4500 ms left it is 3000.
    return now >= deadline ? 0 : static_cast<DWORD>(std::min<std::uint64_t>(exchange_ms, deadline - now));
}

timeval as_timeval(DWORD limit_ms) {
    return timeval{static_cast<long>(limit_ms / 1000), static_cast<long>(limit_ms % 1000) * 1000};
}

bool finish_connect(SOCKET socket, DWORD limit_ms) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval limit = as_timeval(limit_ms);
    if (select(0, nullptr, &writable, &failed, &limit) <= 0 || FD_ISSET(socket, &failed)) return false;
    int error = 0;
    int length = sizeof(error);
    return getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
}

bool send_all(const LaunchPlatform& platform, SOCKET socket, std::span<const unsigned char> bytes,
              std::uint64_t deadline) {
    while (!bytes.empty()) {
        if (call_limit(deadline) == 0) return false;
        const int sent =
            platform.send(socket, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0);
        if (sent <= 0) return false;
        // A send may accept only part of the bytes, so the span shrinks by that count and the loop
        // sends the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

bool wait_readable(SOCKET socket, DWORD limit_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval limit = as_timeval(limit_ms);
    return select(0, &readable, nullptr, nullptr, &limit) > 0;
}

bool receive_all(SOCKET socket, std::span<unsigned char> bytes, std::uint64_t deadline) {
    while (!bytes.empty()) {
        const DWORD limit = call_limit(deadline);
        // The limit is computed again on each pass, so bytes that arrive one by one use up the
        // shared deadline instead of renewing a full wait.
        if (limit == 0 || !wait_readable(socket, limit)) return false;
        const int got = recv(socket, reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), 0);
        // Zero means the peer closed the connection; with bytes still missing, that is a failure
        // like an error.
        if (got <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

}  // namespace

UniqueSocket connect_first_address(const addrinfo* addresses, std::uint64_t deadline) {
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        const DWORD limit = call_limit(deadline);
        if (limit == 0) break;
        UniqueSocket socket(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
        if (!socket || !set_blocking(socket.get(), false)) continue;
        if (connect(socket.get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) return socket;
        if (WSAGetLastError() == WSAEWOULDBLOCK && finish_connect(socket.get(), limit)) return socket;
    }
    return UniqueSocket();
}

Ticket request_ticket(const AuthDestination& destination, std::uint64_t sequence,
                      std::span<const unsigned char, 32> request_id, std::span<const unsigned char, 64> forwarded,
                      const LaunchPlatform& platform) {
    const WinsockSession winsock(platform.start_sockets);
    if (!winsock.started()) throw Error("Reseau Windows indisponible");

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(destination.port);
    if (getaddrinfo(destination.host.c_str(), service.c_str(), &hints, &found) != 0) {
        throw Error("Adresse auth introuvable");
    }
    const AddressList addresses(found);

    const std::uint64_t deadline = GetTickCount64() + whole_exchange_ms;
    const UniqueSocket socket = connect_first_address(addresses.get(), deadline);
    if (!socket) throw Error("Serveur d'autorisation injoignable");
    // What connecting left of the whole request, and never more than one call's limit.
    const DWORD limit = call_limit(deadline);
    // A socket whose time-outs cannot be set could block for ever: treat it as unusable.
    if (limit == 0 || !set_blocking(socket.get(), true) ||
        setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit)) != 0 ||
        setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit)) != 0) {
        throw Error(std::string(auth_unreachable_failure));
    }

    WipedBytes<auth_request_size> request;
    fill_auth_request(request.span(), sequence, request_id, forwarded);
    if (!send_all(platform, socket.get(), request.span(), deadline)) throw Error("Envoi de l'autorisation impossible");
    request.wipe();

    WipedBytes<auth_answer_size> answer;
    read_auth_answer([&](std::span<unsigned char> bytes) { return receive_all(socket.get(), bytes, deadline); },
                     answer.span());
    Ticket ticket = judge_auth_answer(answer.span(), request_id);
    answer.wipe();
    return ticket;
}

}  // namespace valmorine
