/*
 * Plays scripted authentication servers over loopback TCP. AuthServiceDouble binds its port in the
 * constructor and starts one thread, which takes connections one at a time, records the request
 * under the mutex and sends the scripted reply; the destructor raises stopping_, joins the thread,
 * then closes the listener. refused_port and SilentListener stand for a service that cannot be
 * reached, by refusal or by silence.
 */
#include "doubles/auth_service.h"

#include <ws2tcpip.h>

#include <chrono>
#include <stdexcept>

namespace valmorine::test {

// Port and address go in network byte order. With port 0, bind lets the system pick a free port,
// which bound_port reads back.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

namespace {

std::uint16_t bound_port(SOCKET socket) {
    sockaddr_in address{};
    int length = sizeof(address);
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void send_bytes(SOCKET connection, const std::string& bytes) {
    if (!bytes.empty()) send(connection, bytes.data(), static_cast<int>(bytes.size()), 0);
}

// Waits up to `ms` for the peer to hang up (it sends nothing after its request).
bool peer_closed_within(SOCKET connection, unsigned ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(connection, &readable);
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 us.
    timeval limit{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    if (select(0, &readable, nullptr, nullptr, &limit) <= 0) return false;
    char byte = 0;
    // A readable socket holds data, a close or an error. Only the last two make recv return 0 or
    // less; a byte of data is consumed and counts as still connected.
    return recv(connection, &byte, 1, 0) <= 0;
}

}  // namespace

std::string skipped_packet(unsigned char header) {
    switch (header) {
        case 0x2C: return std::string(1, '\x2C');
        case 0xFD: return std::string("\xFD\x01", 2);
        case 0xFF: return std::string(1, '\xFF') + std::string(12, '\x07');
        default: throw std::logic_error("not a skipped packet header");
    }
}

// `replies` must hold at least one entry, since serve() falls back on the last one.
AuthServiceDouble::AuthServiceDouble(std::vector<AuthReply> replies) : replies_(std::move(replies)) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in address = loopback(0);
    if (listener_ == INVALID_SOCKET ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 8) != 0) {
        throw std::runtime_error("auth double cannot listen");
    }
    port_ = bound_port(listener_);
    // Started last, because serve() uses the listener at once.
    thread_ = std::thread([this] { serve(); });
}

AuthServiceDouble::~AuthServiceDouble() {
    // An idle serve() looks at this flag every 50 ms. The listener is closed only after the join,
    // when the thread no longer uses it.
    stopping_ = true;
    thread_.join();
    closesocket(listener_);
    WSACleanup();
}

std::vector<std::string> AuthServiceDouble::requests() const {
    // The copy is made under the lock because the serving thread may be appending.
    std::lock_guard lock(mutex_);
    return requests_;
}

void AuthServiceDouble::serve() {
    std::size_t served = 0;
    while (!stopping_) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener_, &readable);
        timeval tick{0, 50000};
        if (select(0, &readable, nullptr, nullptr, &tick) <= 0) continue;
        SOCKET connection = accept(listener_, nullptr, nullptr);
        if (connection == INVALID_SOCKET) continue;
        const DWORD limit = 5000;
        // Limits each recv to 5 s, so a client that sends too little and stays connected cannot
        // hold the thread; what did arrive is still recorded.
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit));
        std::string request;
        char buffer[105];
        while (request.size() < 105) {
            const int got = recv(connection, buffer, static_cast<int>(105 - request.size()), 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        {
            // Recorded before the answer goes out, so a test that has read its reply already finds
            // the request.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const AuthReply& reply = replies_[std::min(served, replies_.size() - 1)];
        ++served;
        answer(connection, reply, request);
        closesocket(connection);
    }
}

void AuthServiceDouble::answer(SOCKET connection, const AuthReply& reply, const std::string& request) {
    if (reply.end == AuthReply::End::close_after_request) return;
    send_bytes(connection, reply.before);
    if (reply.end == AuthReply::End::silence) {
        // Longer than the patcher's 3000 ms receive limit; ends early when the test does.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        while (!stopping_ && std::chrono::steady_clock::now() < until) Sleep(20);
        return;
    }
    // Layout of the 70 bytes: header at 0, status at 1, identifier at 2 to 33, ticket at 34 to 65,
    // validity at 66 to 69.
    std::string answer(70, '\0');
    answer[0] = static_cast<char>(reply.header);
    answer[1] = static_cast<char>(reply.status);
    // The identifier fills bytes 9 to 40 of the request, hence the 41-byte minimum; a shorter
    // request gets 32 zero bytes.
    std::string id = request.size() >= 41 ? request.substr(9, 32) : std::string(32, '\0');
    if (!reply.echo_request_id) id[0] = static_cast<char>(id[0] ^ 0x01);
    answer.replace(2, 32, id);
    // The ticket must be exactly 32 bytes, as another length would resize the string and shift the
    // validity field.
    answer.replace(34, 32, reply.ticket);
    // Least significant byte first: 30 is sent as 1E 00 00 00.
    for (int i = 0; i < 4; ++i) answer[66 + i] = static_cast<char>(reply.validity >> (8 * i));
    // Keeps the identifier and the first 6 ticket bytes, then takes the normal sending path below.
    if (reply.end == AuthReply::End::short_answer) answer.resize(40);
    if (reply.end == AuthReply::End::trickle) {
        for (char byte : answer) {
            if (stopping_ || send(connection, &byte, 1, 0) != 1) return;
            ++trickled_;
            // This wait is also the gap between bytes, and it ends early if the peer hangs up.
            if (peer_closed_within(connection, reply.trickle_ms)) return;
        }
        return;
    }
    send_bytes(connection, answer);
    // Lets the patcher read everything before the connection closes.
    shutdown(connection, SD_SEND);
    char drain[16];
    // Ends when the peer closes or the 5 s receive limit set in serve() runs out.
    while (recv(connection, drain, sizeof(drain), 0) > 0) {}
}

std::uint16_t refused_port() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in address = loopback(0);
    // Bound but never put in listening state: the socket serves only to obtain a free port number.
    bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const std::uint16_t port = bound_port(probe);
    closesocket(probe);
    WSACleanup();
    return port;
}

SilentListener::SilentListener() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in address = loopback(0);
    if (listener_ == INVALID_SOCKET ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 1) != 0) {
        throw std::runtime_error("silent listener cannot listen");
    }
    port_ = bound_port(listener_);
    const sockaddr_in target = loopback(port_);
    // Nothing accepts these connections, so they occupy the backlog of 1. They are non-blocking
    // because connect would otherwise wait once the queue is full.
    for (int i = 0; i < 4; ++i) {
        SOCKET filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long non_blocking = 1;
        ioctlsocket(filler, FIONBIO, &non_blocking);
        connect(filler, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
        fillers_.push_back(filler);
    }
    // The connects above return before they complete, so this gives the queue time to fill before
    // a test uses the port.
    Sleep(300);
}

SilentListener::~SilentListener() {
    for (SOCKET filler : fillers_) closesocket(filler);
    closesocket(listener_);
    WSACleanup();
}

}  // namespace valmorine::test
