/*
 * Blocking IPv4 TCP connections over Winsock, with a time limit on connecting. tcp_connect returns
 * the socket as a plain integer, which the caller passes to the send and receive calls and finally
 * to tcp_close. Winsock failures there are thrown as SocketError carrying the system's message.
 */
#include "platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/resolve_ipv4.h"
#include "platform/win_text.h"

#include <mutex>

namespace platform {

namespace {

int last_error()
{
    return WSAGetLastError();
}

std::string describe(int code)
{
    return win::system_message(static_cast<DWORD>(code));
}

void ensure_winsock()
{
    // Winsock must be started before other socket calls; call_once keeps concurrent first
    // connections from racing here.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

void set_blocking(SOCKET s, bool blocking)
{
    u_long mode = blocking ? 0 : 1;
    ioctlsocket(s, FIONBIO, &mode);
}

in_addr resolve_ipv4(const std::string &host)
{
    return detail::resolve_ipv4(host, [](int rc) { return gai_strerrorA(rc); });
}

// Waits until a non-blocking connect has finished; returns 0 or the failure's code.
int wait_connected(SOCKET s, int limit_ms)
{
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    // Winsock reports a failed connect in the except set, not the writable one; without it a
    // refusal would look like a timeout.
    FD_SET(s, &failed);
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 and 500000.
    timeval tv{static_cast<long>(limit_ms / 1000), static_cast<long>((limit_ms % 1000) * 1000)};
    const int n = select(0, nullptr, &writable, &failed, &tv);
    if (n == 0)
        return WSAETIMEDOUT;
    if (n < 0)
        return last_error();
    // select only says the attempt ended; SO_ERROR holds the outcome, 0 when connected.
    int err = 0;
    int len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0)
        return last_error();
    return err;
}

} // namespace

std::intptr_t tcp_connect(const std::string &host, int port, int limit_ms)
{
    ensure_winsock();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(port));
    // Resolved before the socket exists, so a throw here leaves nothing to close. limit_ms does
    // not cover this lookup.
    addr.sin_addr = resolve_ipv4(host);

    // Child processes do not inherit the socket, so none can hold the connection open after
    // tcp_close.
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        throw SocketError(describe(last_error()));
    // Non-blocking only while connecting, so the attempt can be given up after the limit.
    set_blocking(s, false);
    int err = 0;
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        err = last_error();
        if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS)
            err = wait_connected(s, limit_ms);
    }
    if (err != 0) {
        // err was saved earlier, since closesocket may change the last error.
        closesocket(s);
        throw SocketError(describe(err));
    }
    set_blocking(s, true);
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    return static_cast<std::intptr_t>(s);
}

void tcp_send_all(std::intptr_t socket, const char *data, std::size_t size)
{
    const auto s = static_cast<SOCKET>(socket);
    while (size > 0) {
        const int chunk = static_cast<int>(size > (1u << 30) ? (1u << 30) : size);
        // send may take fewer bytes than asked, so the loop advances by what was accepted.
        const int n = ::send(s, data, chunk, 0);
        if (n <= 0)
            throw SocketError(describe(last_error()));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::size_t tcp_receive(std::intptr_t socket, char *buffer, std::size_t max)
{
    const int chunk = static_cast<int>(max > (1u << 30) ? (1u << 30) : max);
    const int n = ::recv(static_cast<SOCKET>(socket), buffer, chunk, 0);
    if (n < 0)
        throw SocketError(describe(last_error()));
    // For a non-zero max, 0 means the peer closed its side in an orderly way.
    return static_cast<std::size_t>(n);
}

void tcp_close(std::intptr_t socket)
{
    closesocket(static_cast<SOCKET>(socket));
}

} // namespace platform
