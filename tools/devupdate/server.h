// The development update server: answers each "update_check" with every file of a release
// folder whose path the manifest lacks or whose MD5 differs, then "update_end".
#pragma once

#include <QHash>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace devupdate {

class DevUpdateServer {
public:
    explicit DevUpdateServer(QString release_dir);
    ~DevUpdateServer();
    DevUpdateServer(const DevUpdateServer &) = delete;
    DevUpdateServer &operator=(const DevUpdateServer &) = delete;

    // Listens on 127.0.0.1:port (0: any free port) and serves on a thread of its own.
    // Returns the port. Throws std::runtime_error when it cannot listen.
    int start(int port);
    void stop();
    int port() const { return port_; }

    // Called on the serving thread with one line per event ("update_end after 3 file(s)").
    std::function<void(const QString &)> on_event;
    // One line per file sent ("sent vorlan5-launcher (123 bytes)"); on_event when unset. An
    // answer's last line, and every hold, comes through on_event, so a receiver may batch
    // these until the next event.
    std::function<void(const QString &)> on_file_sent;

    // Test hook, off unless set before start(): the first answer that reaches `point` stops
    // there ("holding at ..."), so a test can act on the launcher at a known place. The hold
    // ends when the launcher closes the connection (that answer ends) or release_hold() is
    // called (the answer goes on). Points: "PATH@BYTES", after that many bytes of the file's
    // content (its size: after the whole file, before the next message); "update_end",
    // before the final message.
    void hold_once(const QString &point) { hold_point_ = point; }
    void release_hold() { hold_released_ = true; }

private:
    void serve();
    void answer(std::intptr_t client);
    void event(const QString &line) const;
    void file_sent(const QString &path, qint64 size) const;
    // Holds when `point` is the armed one; false when the launcher hung up meanwhile.
    bool hold_at(std::intptr_t client, QString point);
    struct ReleaseFile {
        QString path;
        QString hash;
        qint64 size;
    };
    // Each file of the release with its digest, in the launcher's walk order, as the walk
    // comes to it; digests are kept while a file's size and times stay the same. Throws
    // what `each` throws.
    void each_release_file(const std::function<void(const ReleaseFile &)> &each);

    struct Known {
        qint64 size = -1;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;
        QString hash;
        unsigned walk = 0; // the last walk that listed the file
    };
    QHash<QString, Known> known_;
    unsigned walks_ = 0;

    QString release_dir_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    QString hold_point_;
    std::atomic<bool> hold_released_{false};
    std::thread thread_;
};

} // namespace devupdate
