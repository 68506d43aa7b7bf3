#include "update/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mutex>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace updater {

namespace {

#ifdef _WIN32
using native_socket = SOCKET;
constexpr native_socket BAD_SOCKET = INVALID_SOCKET;

int last_error() { return WSAGetLastError(); }

std::string describe(int code)
{
    char *text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string s = text ? text : ("error " + std::to_string(code));
    if (text)
        LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    return s;
}

void close_socket(native_socket s) { closesocket(s); }

void ensure_winsock()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

bool would_block(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }

void set_blocking(native_socket s, bool blocking)
{
    u_long mode = blocking ? 0 : 1;
    ioctlsocket(s, FIONBIO, &mode);
}
#else
using native_socket = int;
constexpr native_socket BAD_SOCKET = -1;

int last_error() { return errno; }
std::string describe(int code) { return std::strerror(code); }
void close_socket(native_socket s) { ::close(s); }
void ensure_winsock() {}
bool would_block(int code) { return code == EINPROGRESS; }

void set_blocking(native_socket s, bool blocking)
{
    int flags = fcntl(s, F_GETFL, 0);
    fcntl(s, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}
#endif

in_addr resolve_ipv4(const std::string &host)
{
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) == 1)
        return addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found)
        throw ConnectionError(std::string("cannot resolve ") + host + ": " + gai_strerror(rc));
    addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return addr;
}

// Waits until a non-blocking connect has finished; returns 0 or the failure's code.
int wait_connected(native_socket s, std::chrono::milliseconds limit)
{
#ifdef _WIN32
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(limit.count() / 1000), static_cast<long>((limit.count() % 1000) * 1000)};
    int n = select(0, nullptr, &writable, &failed, &tv);
    if (n == 0)
        return WSAETIMEDOUT;
    if (n < 0)
        return last_error();
#else
    pollfd p{s, POLLOUT, 0};
    int n;
    do {
        n = poll(&p, 1, static_cast<int>(limit.count()));
    } while (n < 0 && errno == EINTR);
    if (n == 0)
        return ETIMEDOUT;
    if (n < 0)
        return last_error();
#endif
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0)
        return last_error();
    return err;
}

} // namespace

std::unique_ptr<Connection> Connection::open(const std::string &host, int port, std::chrono::milliseconds limit)
{
    ensure_winsock();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(port));
    addr.sin_addr = resolve_ipv4(host);

#ifdef _WIN32
    native_socket s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
    native_socket s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    if (s == BAD_SOCKET)
        throw ConnectionError(describe(last_error()));

    // Non-blocking only while connecting, so the attempt can be given up after `limit`.
    set_blocking(s, false);
    int err = 0;
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        err = last_error();
        if (would_block(err))
            err = wait_connected(s, limit);
    }
    if (err != 0) {
        close_socket(s);
        throw ConnectionError(describe(err));
    }
    set_blocking(s, true);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    return std::make_unique<Connection>(static_cast<std::intptr_t>(s));
}

Connection::Connection(std::intptr_t native) : handle_(native) {}

Connection::~Connection()
{
    close();
}

void Connection::send_all(const char *data, std::size_t size)
{
    const auto s = static_cast<native_socket>(handle_);
    while (size > 0) {
        const int chunk = static_cast<int>(size > (1u << 30) ? (1u << 30) : size);
#ifdef _WIN32
        int n = ::send(s, data, chunk, 0);
#else
        ssize_t n = ::send(s, data, static_cast<size_t>(chunk), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n <= 0)
            throw ConnectionError(describe(last_error()));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

namespace {

std::size_t receive_some(std::intptr_t handle, char *buffer, std::size_t max)
{
    const auto s = static_cast<native_socket>(handle);
    const int chunk = static_cast<int>(max > (1u << 30) ? (1u << 30) : max);
    for (;;) {
#ifdef _WIN32
        int n = ::recv(s, buffer, chunk, 0);
#else
        ssize_t n = ::recv(s, buffer, static_cast<size_t>(chunk), 0);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n < 0)
            throw ConnectionError(describe(last_error()));
        return static_cast<std::size_t>(n);
    }
}

} // namespace

std::size_t Connection::receive(char *buffer, std::size_t max)
{
    if (max == 0)
        return 0;
    if (ahead_at_ == ahead_end_) {
        // A large ask goes straight into the caller's buffer.
        if (max >= READ_AHEAD)
            return receive_some(handle_, buffer, max);
        if (!ahead_)
            ahead_.reset(new char[READ_AHEAD]);
        ahead_at_ = 0;
        ahead_end_ = receive_some(handle_, ahead_.get(), READ_AHEAD);
        if (ahead_end_ == 0)
            return 0;
    }
    const std::size_t n = std::min(max, ahead_end_ - ahead_at_);
    std::memcpy(buffer, ahead_.get() + ahead_at_, n);
    ahead_at_ += n;
    return n;
}

void Connection::close()
{
    if (handle_ == static_cast<std::intptr_t>(BAD_SOCKET))
        return;
    close_socket(static_cast<native_socket>(handle_));
    handle_ = static_cast<std::intptr_t>(BAD_SOCKET);
}

} // namespace updater
