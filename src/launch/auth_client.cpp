#include "launch/auth_client.h"

#include <string>

#include "core/error.h"
#include "launch/auth_messages.h"

namespace valmorine {
namespace {

constexpr long connect_seconds = 3;
constexpr DWORD exchange_ms = 3000;

bool set_blocking(SOCKET socket, bool blocking) {
    u_long mode = blocking ? 0 : 1;
    return ioctlsocket(socket, FIONBIO, &mode) == 0;
}

bool finish_connect(SOCKET socket) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval limit{connect_seconds, 0};
    if (select(0, nullptr, &writable, &failed, &limit) <= 0 || FD_ISSET(socket, &failed)) return false;
    int error = 0;
    int length = sizeof(error);
    return getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
}

bool send_all(const LaunchPlatform& platform, SOCKET socket, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        const int sent = platform.send(socket, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0);
        if (sent <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

bool receive_all(SOCKET socket, std::span<unsigned char> bytes) {
    while (!bytes.empty()) {
        const int got = recv(socket, reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), 0);
        if (got <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

}  // namespace

UniqueSocket connect_first_address(const addrinfo* addresses) {
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        UniqueSocket socket(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
        if (!socket || !set_blocking(socket.get(), false)) continue;
        if (connect(socket.get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) return socket;
        if (WSAGetLastError() == WSAEWOULDBLOCK && finish_connect(socket.get())) return socket;
    }
    return UniqueSocket();
}

Ticket request_ticket(const AuthDestination& destination, std::uint64_t sequence,
                      std::span<const unsigned char, 32> request_id,
                      std::span<const unsigned char, 64> forwarded, const LaunchPlatform& platform) {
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

    const UniqueSocket socket = connect_first_address(addresses.get());
    if (!socket) throw Error("Serveur d'autorisation injoignable");
    const DWORD limit = exchange_ms;
    // A socket whose time-outs cannot be set could block for ever: treat it as unusable.
    if (!set_blocking(socket.get(), true) ||
        setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit)) != 0 ||
        setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit)) != 0) {
        throw Error(std::string(auth_unreachable_failure));
    }

    WipedBytes<auth_request_size> request;
    fill_auth_request(request.span(), sequence, request_id, forwarded);
    if (!send_all(platform, socket.get(), request.span())) throw Error("Envoi de l'autorisation impossible");
    request.wipe();

    WipedBytes<auth_answer_size> answer;
    read_auth_answer([&](std::span<unsigned char> bytes) { return receive_all(socket.get(), bytes); },
                     answer.span());
    Ticket ticket = judge_auth_answer(answer.span(), request_id);
    answer.wipe();
    return ticket;
}

}  // namespace valmorine
