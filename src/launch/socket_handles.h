// Owners of the Windows Sockets resources of the authentication-service client.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <memory>

#include "core/handles.h"

namespace valmorine {

namespace handle_traits {

struct Socket {
    using handle_type = SOCKET;
    static handle_type invalid() noexcept { return INVALID_SOCKET; }
    static void close(handle_type h) noexcept { ::closesocket(h); }
};

}  // namespace handle_traits

using UniqueSocket = UniqueResource<handle_traits::Socket>;

// The address list of getaddrinfo.
struct AddressListDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// One use of the Windows sockets library: WSACleanup for every WSAStartup that succeeded.
// The start-up call can be given, for a launch whose system calls a test replaces.
class WinsockSession {
public:
    explicit WinsockSession(decltype(&::WSAStartup) startup = ::WSAStartup) noexcept {
        started_ = startup(MAKEWORD(2, 2), &data_) == 0;
    }
    ~WinsockSession() {
        if (started_) ::WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool started() const noexcept { return started_; }

private:
    WSADATA data_{};
    bool started_ = false;
};

}  // namespace valmorine
