/*
 * Wraps the platform's blocking socket calls in an object that owns the socket, and turns their
 * SocketError into ConnectionError. Small receives are served from a read-ahead buffer, whose
 * unread bytes lie between ahead_at_ and ahead_end_ and are handed out before the system is asked
 * again.
 */
#include "update/connection.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace updater {

std::unique_ptr<Connection> Connection::open(const std::string &host, int port, std::chrono::milliseconds limit)
{
    try {
        return std::make_unique<Connection>(platform::tcp_connect(host, port, static_cast<int>(limit.count())));
    } catch (const platform::SocketError &e) {
        throw ConnectionError(e.what());
    }
}

Connection::Connection(std::intptr_t native) : handle_(native) {}

Connection::~Connection()
{
    close();
}

void Connection::send_all(const char *data, std::size_t size)
{
    try {
        platform::tcp_send_all(handle_, data, size);
    } catch (const platform::SocketError &e) {
        throw ConnectionError(e.what());
    }
}

std::size_t Connection::receive(char *buffer, std::size_t max)
{
    if (max == 0)
        return 0;
    try {
        if (ahead_at_ == ahead_end_) {
            if (before_wait_)
                before_wait_();
            // A large ask goes straight into the caller's buffer.
            if (max >= DIRECT_AT)
                return platform::tcp_receive(handle_, buffer, max);
            if (!ahead_)
                ahead_.reset(new char[READ_AHEAD]);
            ahead_at_ = 0;
            ahead_end_ = platform::tcp_receive(handle_, ahead_.get(), READ_AHEAD);
            if (ahead_end_ == 0)
                return 0;
        }
    } catch (const platform::SocketError &e) {
        throw ConnectionError(e.what());
    }
    // May return less than asked: with 100 bytes left and a max of 300 it gives 100 without
    // waiting for more, so a caller needing an exact count must loop.
    const std::size_t n = std::min(max, ahead_end_ - ahead_at_);
    std::memcpy(buffer, ahead_.get() + ahead_at_, n);
    ahead_at_ += n;
    return n;
}

void Connection::close()
{
    // Makes a repeated close harmless, as when the destructor follows an explicit one.
    if (handle_ == platform::NO_SOCKET)
        return;
    platform::tcp_close(handle_);
    handle_ = platform::NO_SOCKET;
}

} // namespace updater
