// The development update server: answers each "update_check" with every file of a release
// folder whose path the manifest lacks or whose MD5 differs, then "update_end".
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <mutex>
#include <utility>
#include <vector>
#include <atomic>
#include <functional>
#include <thread>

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

    // Called on the serving thread with one line per event ("sent vorlan5-launcher ...").
    std::function<void(const QString &)> on_event;

private:
    void serve();
    void answer(std::intptr_t client);
    void event(const QString &line) const;
    // The release's manifest; digests are kept while a file's size and time stay the same.
    std::vector<std::pair<QString, QString>> release_manifest();

    struct Known {
        qint64 size = -1;
        QDateTime modified;
        QString hash;
    };
    QHash<QString, Known> known_;

    QString release_dir_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace devupdate
