// A test authentication service on 127.0.0.1: reads each 105-byte ticket request and answers
// as its script says, including every way a service can answer wrongly.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace valmorine::test {

struct AuthReply {
    // trickle: the answer one byte every trickle_ms, each gap well within the patcher's
    // limit for one receive, until the patcher hangs up.
    enum class End { answer, close_after_request, silence, short_answer, trickle };
    std::string before;  // raw bytes sent first: announcement packets, or junk
    End end = End::answer;
    unsigned trickle_ms = 500;
    unsigned char header = 0xE8;
    unsigned char status = 0;
    bool echo_request_id = true;  // false: the identifier with its first byte changed
    std::string ticket = std::string(32, '\x5A');
    std::uint32_t validity = 30;
};

// Announcement packets the patcher must skip.
std::string skipped_packet(unsigned char header);

class AuthServiceDouble {
public:
    // Connection n (from 0) gets replies[min(n, last)].
    explicit AuthServiceDouble(std::vector<AuthReply> replies);
    ~AuthServiceDouble();
    AuthServiceDouble(const AuthServiceDouble&) = delete;
    AuthServiceDouble& operator=(const AuthServiceDouble&) = delete;

    std::uint16_t port() const { return port_; }
    // The requests received, 105 bytes each (fewer when the patcher sent less).
    std::vector<std::string> requests() const;
    // How many bytes of trickled answers went out before the patcher hung up.
    std::size_t trickled() const { return trickled_; }

private:
    void serve();
    void answer(SOCKET connection, const AuthReply& reply, const std::string& request);

    std::vector<AuthReply> replies_;
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> trickled_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// 127.0.0.1 and the port, as the sockets take it.
sockaddr_in loopback(std::uint16_t port);

// A loopback port on which nothing listens: connections to it are refused at once.
std::uint16_t refused_port();

// A loopback address that never answers a connection: a listener that accepts nothing, its
// queue filled by connections of its own, so that the system drops further attempts.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    SOCKET listener_ = INVALID_SOCKET;
    std::vector<SOCKET> fillers_;
    std::uint16_t port_ = 0;
};

}  // namespace valmorine::test
