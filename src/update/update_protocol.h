// The update protocol, shared by both ends: the framing over one TCP connection and the
// manifest the client sends in its check. Reached by the update run, the development update
// server, the benchmarks and the tests.
#pragma once

#include "platform/platform.h"
#include "update/connection.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace core {
class JsonValue;
}

namespace updater {

// A frame body above this is refused before any of it is read.
inline constexpr std::uint32_t MAX_FRAME = 16u * 1024 * 1024;
inline constexpr std::size_t BLOCK = 65536;

// A failure of the exchange that is not the connection's (a frame too large, a body that
// is no JSON, a message that lacks a member).
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- framing ----------------------------------------------------------------------------

void _send(Connection &conn, const core::JsonValue &obj);
// The length and body that _send sends, for a sender that adds content behind them.
QByteArray _frame(const core::JsonValue &obj);
// One frame's JSON value; none when the stream ends inside the frame or the length is 0.
std::optional<QJsonValue> _recv(Connection &conn);
// Up to n bytes straight into `to`: all of them, or fewer when the stream ends first or
// (with `abort_flag`) an abort comes before a receive. Gives how many arrived.
std::size_t _recv_up_to(Connection &conn, char *to, std::size_t n, const std::atomic<bool> *abort_flag = nullptr);
// Exactly n bytes, or none when the stream ends first.
std::optional<QByteArray> _recvall(Connection &conn, std::size_t n);
// The n content bytes of one file; none on abort or at the end of the stream.
std::optional<std::string> _recvall_progress(Connection &conn, std::uint64_t n,
                                             const std::function<void(std::uint64_t)> &on_progress,
                                             const std::atomic<bool> &abort_flag);
// The same reading loop, handing each piece to `sink` instead of collecting it, so that
// an ordinary file never has to fit in memory. False on abort or at the end of the stream.
bool _recv_into(Connection &conn, std::uint64_t n, const std::function<void(const char *, std::size_t)> &sink,
                const std::function<void(std::uint64_t)> &on_progress, const std::atomic<bool> &abort_flag);

// ---- manifest ---------------------------------------------------------------------------

// MD5 of a file's content in lower-case hex, read in blocks of 64 KiB. Throws when the
// file cannot be opened or read.
QString _md5(const QString &path);

class DigestCache;

// Relative path ("/" separated) and digest of every readable file below `install_dir`:
// a directory's own files first, then its subdirectories; links to directories skipped.
// With a cache, a file whose stamp it still knows is not read again, and the cache is
// brought up to date with the files as they are.
std::vector<std::pair<QString, QString>> _manifest(const QString &install_dir, DigestCache *cache = nullptr);
// The same paths in the same order, without reading the files.
std::vector<QString> _manifest_paths(const QString &install_dir);
// The same paths in the same order, each with its stamp as listed, as the walk comes to it:
// the first before the rest are listed. A file whose stamp cannot be taken is passed over.
void _each_file(const QString &install_dir,
                const std::function<void(const QString &rel, const platform::FileStamp &stamp)> &each);
// Neither lists the partial files (".<name>.v5part-XXXXXX") that a transfer writes before
// it is complete.

} // namespace updater
