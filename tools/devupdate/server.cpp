#include "server.h"

#include "core/compact_json.h"
#include "core/fs_path.h"
#include "update/update_protocol.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace devupdate {

DevUpdateServer::DevUpdateServer(QString release_dir) : release_dir_(std::move(release_dir)) {}

DevUpdateServer::~DevUpdateServer()
{
    stop();
}

// Returns the port in use, which matters when 0 is passed: the system then picks a free one and
// getsockname below reads it back. Throws when the socket cannot be opened or bound.
int DevUpdateServer::start(int port)
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    // Lets a restarted server bind again while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listen_fd_, 8) != 0) {
        // Saved first, because close may overwrite errno before the message is built.
        const int err = errno;
        ::close(listen_fd_);
        // Marks the server as not running, so that stop() and the destructor do nothing.
        listen_fd_ = -1;
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(err));
    }
    // Must come before the thread starts: the walk fills known_, which the serving thread uses
    // afterwards without a lock.
    each_release_file([](const ReleaseFile &) {}); // hash once up front, so the first answer is quick
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
    return port_;
}

// Can be called again, also by the destructor, since the descriptor is -1 after the first time.
// The flag is set before the wake-up so that the loop sees it, and the descriptor is closed only
// after the join, so its number cannot be reused while accept4 still has it.
void DevUpdateServer::stop()
{
    if (listen_fd_ < 0)
        return;
    stopping_ = true;
    shutdown(listen_fd_, SHUT_RDWR); // wakes accept()
    if (thread_.joinable())
        thread_.join();
    ::close(listen_fd_);
    listen_fd_ = -1;
}

void DevUpdateServer::event(const QString &line) const
{
    if (on_event)
        on_event(line);
}

// Falls back to on_event when no separate callback for files is set.
void DevUpdateServer::file_sent(const QString &path, qint64 size) const
{
    const auto &to = on_file_sent ? on_file_sent : on_event;
    if (to)
        to(QStringLiteral("sent %1 (%2 bytes)").arg(path).arg(size));
}

// True means carry on with the answer, including when no hold is set for this point; false means
// give it up. The point is taken by value because callers pass hold_point_ itself, which is
// cleared below while the text is still needed for the events.
bool DevUpdateServer::hold_at(std::intptr_t client, QString point)
{
    if (hold_point_.isEmpty() || point != hold_point_)
        return true;
    hold_point_.clear(); // once
    event(QStringLiteral("holding at %1").arg(point));
    // Bounded, so that a test that never acts cannot keep the server here for good.
    for (int waited_ms = 0; waited_ms < 600000; waited_ms += 50) {
        // Reads and resets the flag in one step, so one release ends one hold.
        if (hold_released_.exchange(false)) {
            event(QStringLiteral("hold at %1 released").arg(point));
            return true;
        }
        if (stopping_)
            return false;
        pollfd pfd{static_cast<int>(client), POLLRDHUP, 0};
        // The poll is also the 50 ms pause of each round; 12000 rounds make the limit of ten
        // minutes. POLLRDHUP reports a peer that has closed its side.
        if (poll(&pfd, 1, 50) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            event(QStringLiteral("hold at %1 ended: the launcher closed the connection").arg(point));
            return false;
        }
    }
    event(QStringLiteral("hold at %1 timed out").arg(point));
    return true;
}

void DevUpdateServer::each_release_file(const std::function<void(const ReleaseFile &)> &each)
{
    // Files that are gone drop out once a whole walk has passed without them.
    const unsigned walk = ++walks_;
    updater::_each_file(release_dir_, [&](const QString &path, const platform::FileStamp &stamp) {
        Known &k = known_[path];
        const auto size = static_cast<qint64>(stamp.size);
        // Only a changed size or time stamp costs a new hash; otherwise the stored one is used.
        if (k.size != size || k.modified_ns != stamp.modified_ns || k.changed_ns != stamp.changed_ns) {
            try {
                k = Known{size, stamp.modified_ns, stamp.changed_ns,
                          updater::_md5(release_dir_ + QLatin1Char('/') + path)};
            } catch (const std::exception &) {
                // The file could not be hashed, so it is left out of this walk. Removing the entry
                // keeps a blank one from staying in the cache; k is no longer valid after this.
                known_.remove(path);
                return;
            }
        }
        k.walk = walk;
        each(ReleaseFile{path, k.hash, k.size});
    });
    for (auto it = known_.begin(); it != known_.end();)
        it = it->walk == walk ? std::next(it) : known_.erase(it);
}

void DevUpdateServer::serve()
{
    while (!stopping_) {
        const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // These two errors concern a single attempt. Any other one ends the thread, which
            // includes the error after stop() has shut the socket down.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        try {
            answer(client);
        } catch (const std::exception &e) {
            // A failed read or send ends this connection only; the loop goes on to the next
            // client.
            event(QStringLiteral("connection ended: %1").arg(QString::fromUtf8(e.what())));
        }
    }
}

void DevUpdateServer::answer(std::intptr_t client)
{
    updater::Connection conn(client);
    const std::optional<QJsonValue> msg = updater::_recv(conn);
    if (!msg || !msg->isObject() ||
        msg->toObject().value(QStringLiteral("type")).toString() != QLatin1String("update_check")) {
        event(QStringLiteral("ignored a connection without \"update_check\""));
        return;
    }
    // Path to hash as the client reports it. If a path is listed twice, the last entry counts.
    QHash<QString, QString> theirs;
    for (const QJsonValue &f : msg->toObject().value(QStringLiteral("files")).toArray()) {
        const QJsonObject o = f.toObject();
        theirs.insert(o.value(QStringLiteral("path")).toString(), o.value(QStringLiteral("hash")).toString());
    }
    event(QStringLiteral("update_check with %1 file(s)").arg(theirs.size()));

    // Small files go out together: their frames and contents gather here and leave in one
    // send when it is full, before a hold, and at the end.
    QByteArray out;
    out.reserve(static_cast<int>(2 * updater::BLOCK));
    const auto send_out = [&] {
        conn.send_all(out.constData(), static_cast<std::size_t>(out.size()));
        out.clear();
    };
    std::unique_ptr<char[]> block(new char[updater::BLOCK]);
    int sent = 0;
    // False when the launcher hung up during a hold.
    const auto send_file = [&](const ReleaseFile &rf) -> bool {
        const QString &path = rf.path;
        const auto it = theirs.constFind(path);
        // Skipped only when the hashes are equal; a path the client did not list is sent like a
        // changed one.
        if (it != theirs.constEnd() && *it == rf.hash)
            return true;
        const int fd = ::open(core::to_fs_path(release_dir_ + QLatin1Char('/') + path).c_str(), O_RDONLY | O_CLOEXEC);
        // No frame has been written for this file yet, so it can be left out without upsetting the
        // stream.
        if (fd < 0)
            return true;
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        // The size the manifest saw: exactly that many bytes follow, and a file that has
        // shrunk since ends the answer.
        const qint64 size = rf.size;
        const auto read_into = [&](char *to, qint64 want) {
            qint64 got = 0;
            while (got < want) {
                const ssize_t n = ::read(fd, to + got, static_cast<std::size_t>(want - got));
                if (n <= 0)
                    throw std::runtime_error("cannot read " + path.toStdString());
                got += n;
            }
        };
        out += updater::_frame(core::JsonValue::object({{QStringLiteral("type"), "update_file"},
                                                        {QStringLiteral("path"), path},
                                                        {QStringLiteral("size"), static_cast<long long>(size)}}));
        // A hold inside this file's content cuts the block it falls in.
        qint64 hold_after = -1;
        // With the hold point "a.bin@1000", the file "a.bin" gets 1000 here; other files keep -1.
        if (hold_point_.startsWith(path + QLatin1Char('@')))
            hold_after = hold_point_.mid(path.size() + 1).toLongLong();
        if (hold_after < 0 && size <= static_cast<qint64>(updater::BLOCK)) {
            // The content is read straight into the buffer behind its frame, so at marks where it
            // begins.
            const int at = out.size();
            out.resize(at + static_cast<int>(size));
            read_into(out.data() + at, size);
            if (out.size() >= static_cast<int>(updater::BLOCK))
                send_out();
            file_sent(path, size);
            ++sent;
            return true;
        }
        // What follows bypasses the buffer, so earlier files and this file's frame must leave
        // first to keep the order.
        send_out();
        qint64 left = size;
        if (hold_after == 0 && !hold_at(client, hold_point_))
            return false;
        while (left > 0) {
            qint64 want = std::min<qint64>(left, static_cast<qint64>(updater::BLOCK));
            const qint64 sent_so_far = size - left;
            // For a hold at 1000, the first block is cut to 1000 bytes if it would be longer; the
            // hold comes after them and the next block starts at byte 1000.
            if (hold_after > sent_so_far)
                want = std::min(want, hold_after - sent_so_far);
            read_into(block.get(), want);
            conn.send_all(block.get(), static_cast<std::size_t>(want));
            left -= want;
            if (size - left == hold_after && !hold_at(client, hold_point_))
                return false;
        }
        file_sent(path, size);
        ++sent;
        return true;
    };
    // The first files leave while the rest of the release is still being listed.
    struct HungUp {};
    try {
        each_release_file([&](const ReleaseFile &rf) {
            // The walk's callback returns nothing, so an exception is the way to stop it early.
            // The clean-up of known_ is then skipped and left to the next full walk.
            if (!send_file(rf))
                throw HungUp{};
        });
    } catch (const HungUp &) {
        return;
    }
    send_out();
    // The buffer was sent just before, so during this hold the client already has all file data
    // and lacks only the end message.
    if (!hold_at(client, QStringLiteral("update_end")))
        return;
    updater::_send(conn, core::JsonValue::object({{QStringLiteral("type"), "update_end"}}));
    event(QStringLiteral("update_end after %1 file(s)").arg(sent));
}

} // namespace devupdate
