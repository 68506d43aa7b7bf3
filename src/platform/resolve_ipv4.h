// The IPv4 address of a dotted address or a host name, for both systems' socket code.
// Include after the system's socket headers (netdb.h and arpa/inet.h, or ws2tcpip.h).
#pragma once

#include "platform/platform.h"

#include <string>

namespace platform::detail {

// `error_text` turns getaddrinfo's failure code into text (gai_strerror, or gai_strerrorA
// on Windows, whose gai_strerror is wide in a Unicode build). Throws SocketError.
template <typename ErrorText> in_addr resolve_ipv4(const std::string &host, ErrorText error_text)
{
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) == 1)
        return addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found)
        throw SocketError(std::string("cannot resolve ") + host + ": " + error_text(rc));
    addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return addr;
}

} // namespace platform::detail
