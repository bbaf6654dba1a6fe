#include "transport/connection_teardown.h"

#include <winhttp.h>
#include <ws2tcpip.h>

#include <cstring>

namespace valmorine {

namespace {

bool same_address(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(x.sin6_addr)) == 0;
    }
    return false;
}

}  // namespace

std::optional<ConnectionAddresses> connection_addresses(HINTERNET request) {
    WINHTTP_CONNECTION_INFO info{};
    info.cbSize = sizeof(info);
    DWORD size = sizeof(info);
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_CONNECTION_INFO, &info, &size)) return std::nullopt;
    ConnectionAddresses addresses;
    addresses.local = info.LocalAddress;
    addresses.remote = info.RemoteAddress;
    if (addresses.local.ss_family != AF_INET && addresses.local.ss_family != AF_INET6) return std::nullopt;
    return addresses;
}

bool shut_down_connection(const ConnectionAddresses& addresses) {
    // Handle values are multiples of 4; a value that is no socket fails at once (WSAENOTSOCK).
    // The process's own Winsock start-up keeps the calls valid whatever the platform did.
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    bool found = false;
    constexpr UINT_PTR highest_handle = 1u << 16;
    for (UINT_PTR value = 4; value < highest_handle && !found; value += 4) {
        const auto socket = static_cast<SOCKET>(value);
        sockaddr_storage local{};
        int length = sizeof(local);
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
        if (!same_address(local, addresses.local)) continue;
        sockaddr_storage remote{};
        length = sizeof(remote);
        if (getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &length) != 0) continue;
        if (!same_address(remote, addresses.remote)) continue;
        found = shutdown(socket, SD_BOTH) == 0;
    }
    WSACleanup();
    return found;
}

}  // namespace valmorine
