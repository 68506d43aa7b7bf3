// A one-connection TCP server on 127.0.0.1 that plays a scripted update server: the test
// says what to read and what to send, byte for byte.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <string>
#include <thread>

namespace testupdate {

class ServerSide {
public:
    explicit ServerSide(int fd) : fd_(fd) {}
    // One frame's body, or empty when the peer closed first.
    QByteArray read_frame();
    // Sends raw bytes; failures (the client has gone) are ignored.
    void send(const QByteArray &bytes);
    void frame(const QByteArray &body);
    void file(const QString &path, const QByteArray &content);
    // Closes the connection now (the stream ends for the client).
    void close();
    int fd() const { return fd_; }

private:
    int fd_;
};

// A frame: 4-byte big-endian length, then the body.
QByteArray frame_bytes(const QByteArray &body);
QByteArray file_frame(const QString &path, long long size);

class ScriptedServer {
public:
    using Script = std::function<void(ServerSide &)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    int port() const { return port_; }
    // Waits for the script to finish.
    void join();

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

} // namespace testupdate
