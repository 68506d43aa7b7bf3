/*
 * Opens IPv4 TCP connections with a time limit on connecting, and sends and receives over them
 * with blocking calls. tcp_connect() hands out the descriptor as an integer, which the caller
 * passes to the other functions and finally to tcp_close(). Socket failures are thrown as
 * SocketError with the system's text for the code, while calls interrupted by a signal are
 * repeated.
 */
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/resolve_ipv4.h"

namespace platform {

namespace {

std::string describe(int code)
{
    return std::strerror(code);
}

void set_blocking(int s, bool blocking)
{
    const int flags = fcntl(s, F_GETFL, 0);
    fcntl(s, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

in_addr resolve_ipv4(const std::string &host)
{
    return detail::resolve_ipv4(host, [](int rc) { return gai_strerror(rc); });
}

// Waits until a non-blocking connect has finished; returns 0 or the failure's code.
int wait_connected(int s, int limit_ms)
{
    pollfd p{s, POLLOUT, 0};
    int n;
    do {
        n = poll(&p, 1, limit_ms);
    } while (n < 0 && errno == EINTR);
    // poll sets no errno when time runs out, so the code is supplied here.
    if (n == 0)
        return ETIMEDOUT;
    if (n < 0)
        return errno;
    // The socket turns ready when the attempt ends, whether it worked or not; SO_ERROR tells
    // which, with 0 for connected.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

} // namespace

std::intptr_t tcp_connect(const std::string &host, int port, int limit_ms)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(port));
    addr.sin_addr = resolve_ipv4(host);

    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        throw SocketError(describe(errno));
    // Non-blocking only while connecting, so the attempt can be given up after the limit.
    set_blocking(s, false);
    int err = 0;
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // Saved at once, as later calls may overwrite errno.
        err = errno;
        if (err == EINPROGRESS)
            err = wait_connected(s, limit_ms);
    }
    if (err != 0) {
        ::close(s);
        throw SocketError(describe(err));
    }
    set_blocking(s, true);
    int one = 1;
    // Small messages go out at once instead of waiting to be joined with later ones.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

void tcp_send_all(std::intptr_t socket, const char *data, std::size_t size)
{
    const auto s = static_cast<int>(socket);
    while (size > 0) {
        // At most 1 GiB per call, so 2.5 GiB takes at least three rounds.
        const std::size_t chunk = size > (1u << 30) ? (1u << 30) : size;
        // MSG_NOSIGNAL makes a connection closed by the peer an EPIPE error here rather than a
        // SIGPIPE that would end the process.
        const ssize_t n = ::send(s, data, chunk, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw SocketError(describe(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Returns after one successful read, which may bring fewer than max bytes. With max above zero, a
// result of 0 means the peer has finished sending.
std::size_t tcp_receive(std::intptr_t socket, char *buffer, std::size_t max)
{
    const std::size_t chunk = max > (1u << 30) ? (1u << 30) : max;
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(socket), buffer, chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw SocketError(describe(errno));
        return static_cast<std::size_t>(n);
    }
}

void tcp_close(std::intptr_t socket)
{
    ::close(static_cast<int>(socket));
}

} // namespace platform
