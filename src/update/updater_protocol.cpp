// The update protocol: 4-byte big-endian length, then a compact JSON body; raw file
// content after an "update_file" frame.
#include "update/update_protocol.h"

#include "core/compact_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <limits>
#include <memory>

namespace updater {

QByteArray _frame(const core::JsonValue &obj)
{
    const QByteArray body = obj.to_compact_bytes();
    const auto n = static_cast<std::uint32_t>(body.size());
    QByteArray frame;
    frame.reserve(4 + body.size());
    frame.append(static_cast<char>((n >> 24) & 0xff));
    frame.append(static_cast<char>((n >> 16) & 0xff));
    frame.append(static_cast<char>((n >> 8) & 0xff));
    frame.append(static_cast<char>(n & 0xff));
    frame.append(body);
    return frame;
}

void _send(Connection &conn, const core::JsonValue &obj)
{
    const QByteArray frame = _frame(obj);
    conn.send_all(frame.constData(), static_cast<std::size_t>(frame.size()));
}

std::size_t _recv_up_to(Connection &conn, char *to, std::size_t n, const std::atomic<bool> *abort_flag)
{
    std::size_t have = 0;
    while (have < n && !(abort_flag && abort_flag->load())) {
        const std::size_t got = conn.receive(to + have, n - have);
        if (got == 0)
            break;
        have += got;
    }
    return have;
}

std::optional<QByteArray> _recvall(Connection &conn, std::size_t n)
{
    QByteArray out;
    if (n == 0)
        return out;
    // A QByteArray holds less than 2 GiB; the run never asks for more than one frame.
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()) - 64)
        throw ProtocolError("a read of " + std::to_string(n) + " bytes is over what one buffer holds");
    out.resize(static_cast<int>(n));
    if (_recv_up_to(conn, out.data(), n) < n)
        return std::nullopt;
    return out;
}

std::optional<QJsonValue> _recv(Connection &conn)
{
    unsigned char b[4];
    if (_recv_up_to(conn, reinterpret_cast<char *>(b), 4) < 4)
        return std::nullopt;
    const std::uint32_t n =
        (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    if (n == 0)
        return std::nullopt;
    // Refused before reading, so a bad length cannot make us allocate gigabytes.
    if (n > MAX_FRAME)
        throw ProtocolError("message of " + std::to_string(n) + " bytes is over the 16 MiB limit");
    // Qt 5 reads only arrays and objects at the top level; the body is read in between
    // brackets, so that any JSON value gets through, as the protocol allows.
    QByteArray text(static_cast<int>(n) + 2, Qt::Uninitialized);
    text[0] = '[';
    text[static_cast<int>(n) + 1] = ']';
    if (_recv_up_to(conn, text.data() + 1, n) < n)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw ProtocolError("the server sent a message that is no valid JSON");
    return doc.array().at(0);
}

bool _recv_into(Connection &conn, std::uint64_t n, const std::function<void(const char *, std::size_t)> &sink,
                const std::function<void(std::uint64_t)> &on_progress, const std::atomic<bool> &abort_flag)
{
    if (n == 0)
        return true;
    const std::unique_ptr<char[]> buffer(new char[BLOCK]);
    std::uint64_t have = 0;
    while (have < n) {
        if (abort_flag.load())
            return false;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, n - have));
        const std::size_t got = conn.receive(buffer.get(), want);
        if (got == 0)
            return false;
        sink(buffer.get(), got);
        have += got;
        if (on_progress) {
            try {
                on_progress(have);
            } catch (...) {
                // A failing progress report must not stop the transfer.
            }
        }
    }
    return true;
}

std::optional<std::string> _recvall_progress(Connection &conn, std::uint64_t n,
                                             const std::function<void(std::uint64_t)> &on_progress,
                                             const std::atomic<bool> &abort_flag)
{
    std::string data;
    // Reserve what was announced up to a sane amount; beyond it the string grows as the
    // bytes really arrive, so a lying size alone cannot exhaust memory.
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 256u * 1024 * 1024)));
    const bool complete = _recv_into(
        conn, n, [&data](const char *p, std::size_t len) { data.append(p, len); }, on_progress, abort_flag);
    if (!complete)
        return std::nullopt;
    return data;
}

} // namespace updater
