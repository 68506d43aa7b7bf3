// A blocking IPv4 TCP stream for the update exchange. Only establishing it has a time
// limit; afterwards every send and receive waits as long as it takes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace updater {

// A failure of the connection itself; what() is the system's description.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Connection {
public:
    // Connects to an IPv4 address (or a name that resolves to one). Throws
    // ConnectionError when refused, unreachable, or not established within `limit`.
    static std::unique_ptr<Connection> open(const std::string &host, int port,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Takes over an already connected socket (the development server's side).
    explicit Connection(std::intptr_t native);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Hands every byte to the system; throws ConnectionError when the peer is gone.
    void send_all(const char *data, std::size_t size);
    // Receives at most `max` bytes; 0 means the stream has ended. Throws ConnectionError
    // when the receive fails (for instance a reset by the peer). Small asks are served from
    // a read-ahead buffer, so that the frames and contents of many small files cost one
    // system call between them, not three each.
    std::size_t receive(char *buffer, std::size_t max);
    void close();
    std::intptr_t native_handle() const { return handle_; }
    // Called whenever a receive is about to ask the system for more (and may have to wait
    // for it): the run flushes what it holds back then.
    void before_wait(std::function<void()> f) { before_wait_ = std::move(f); }

private:
    // Deep enough that the frames and contents of many small files come in one call, while
    // the server goes on sending; a content read of a block or more bypasses it.
    static constexpr std::size_t READ_AHEAD = 262144;
    static constexpr std::size_t DIRECT_AT = 65536;
    std::intptr_t handle_;
    std::unique_ptr<char[]> ahead_;
    std::size_t ahead_at_ = 0;
    std::size_t ahead_end_ = 0;
    std::function<void()> before_wait_;
};

} // namespace updater
