/*
 * Plays the server's end of one update connection over plain sockets. The constructor listens on
 * loopback and starts a thread that accepts one client, hands the script a ServerSide for it and
 * closes the connection afterwards. The script reads frames and sends frames, files or raw bytes;
 * the test connects to port() and calls join() to wait for the script's end.
 */
#include "scripted_server.h"

#include "test_env.h"

#include "core/compact_json.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testupdate {

QByteArray frame_bytes(const QByteArray &body)
{
    // A body of 300 bytes gets the prefix 00 00 01 2C.
    const auto n = static_cast<quint32>(body.size());
    QByteArray out;
    out.append(static_cast<char>(n >> 24)).append(static_cast<char>(n >> 16));
    out.append(static_cast<char>(n >> 8)).append(static_cast<char>(n));
    return out + body;
}

// The size is announced as given, with no content to check it against, so a script can announce
// one size and send another.
QByteArray file_frame(const QString &path, long long size)
{
    return frame_bytes(QStringLiteral("{\"type\": \"update_file\", \"path\": %1, \"size\": %2}")
                           .arg(core::compact_json_string(path))
                           .arg(size)
                           .toUtf8());
}

QByteArray ServerSide::read_frame()
{
    // recv may return fewer bytes than asked for, hence the loop. If the stream ends early, the
    // partial data is dropped.
    auto read_exact = [this](int n) {
        QByteArray out;
        char buf[65536];
        while (out.size() < n) {
            ssize_t got = ::recv(fd_, buf, static_cast<size_t>(std::min<int>(n - out.size(), sizeof buf)), 0);
            if (got <= 0)
                return QByteArray();
            out.append(buf, static_cast<int>(got));
        }
        return out;
    };
    const QByteArray head = read_exact(4);
    if (head.size() != 4)
        return {};
    // Read as unsigned, since a plain char of 0x80 or more could turn negative and spoil the sum.
    // 00 00 01 2C gives 256 + 44 = 300.
    const auto *b = reinterpret_cast<const unsigned char *>(head.constData());
    const int n = (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    return read_exact(n);
}

void ServerSide::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the whole test process.
        ssize_t n = ::send(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

void ServerSide::frame(const QByteArray &body)
{
    send(frame_bytes(body));
}

void ServerSide::file(const QString &path, const QByteArray &content)
{
    // The content follows its frame raw, with no length prefix of its own.
    send(file_frame(path, content.size()) + content);
}

void ServerSide::close()
{
    // A script may close the connection itself; the server thread's later call then does nothing.
    if (fd_ < 0)
        return;
    // End our side, then wait for the client to close its own: closing with unread
    // bytes would reset the connection and could drop what we sent.
    ::shutdown(fd_, SHUT_WR);
    char buf[65536];
    pollfd p{fd_, POLLIN, 0};
    // Each wait lasts at most 20 seconds; the client's close, an error or a timeout ends the loop.
    while (poll(&p, 1, 20000) == 1 && ::recv(fd_, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd_);
    fd_ = -1;
}

ScriptedServer::ScriptedServer(Script script)
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(testenv::free_port()));
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        addr.sin_port = 0; // taken meanwhile: any free port will do
        bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    }
    // Listening starts before the thread does, so a client that connects early waits in the queue
    // instead of being refused.
    listen(listen_fd_, 1);
    socklen_t len = sizeof addr;
    // Asks for the real port, which is not known beforehand when port 0 was bound.
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
        pollfd p{listen_fd_, POLLIN, 0};
        // With no client within 30 seconds the thread ends without running the script, so join()
        // cannot hang on it.
        if (poll(&p, 1, 30000) != 1)
            return;
        int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        ServerSide side(client);
        script(side);
        side.close();
    });
}

void ScriptedServer::join()
{
    if (thread_.joinable())
        thread_.join();
}

ScriptedServer::~ScriptedServer()
{
    // The thread still uses listen_fd_, so it must end before the socket is closed.
    join();
    ::close(listen_fd_);
}

int closed_port()
{
    // Bound but never listening: connecting is refused at once.
    static int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is static and stays open, which keeps its port taken. On later calls this bind
    // fails because the socket already has an address, and getsockname reports the same port
    // again.
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    return ntohs(addr.sin_port);
}

} // namespace testupdate
