// The update message reader and the update run's handling of what it reads. The input,
// after one mode byte, is what the update server sends.
//
// Mode bit 0 clear: the bytes go through a socket pair into _recv, and the content after
// each "update_file" through _recvall or _recvall_progress (bit 1), with an abort after
// some progress reports (bits 2 to 7). Every value is checked against the input itself:
// nothing read twice, nothing lost, a frame over the limit refused before its body is read.
//
// Mode bit 0 set: a loopback server sends the bytes to a whole update run (_run) over a
// fresh install folder beside a sentinel folder. Nothing may appear, change or vanish
// outside the install folder, no partial file may stay, the outcome is reported once and
// agrees with the statuses, and no unsigned executable is ever swapped in.
#include "support/fuzz_support.h"
#include "update/update_protocol.h"
#include "update/update_run.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---- shared ------------------------------------------------------------------------------

void send_all_then_end(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the reader has gone: fine, it stopped early on purpose
        data += n;
        size -= static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
}

std::uint32_t be32(const uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// ---- the readers -------------------------------------------------------------------------

void readers(uint8_t mode, const uint8_t *data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        fuzz::fail("socketpair");
    std::thread writer([&] { send_all_then_end(sv[1], data, size); });
    const bool with_progress = mode & 2;
    const unsigned abort_after = mode >> 2; // 0: never
    std::atomic<bool> abort_flag{false};
    {
        updater::Connection conn(sv[0]);
        size_t pos = 0; // where the next read must start, by our own count
        for (int messages = 0; messages < 1000; ++messages) {
            std::optional<QJsonValue> msg;
            const size_t left = size - pos;
            try {
                msg = updater::_recv(conn);
            } catch (const updater::ProtocolError &) {
                fuzz::check(left >= 4, "refused a frame without a whole length field");
                const std::uint32_t n = be32(data + pos);
                if (n > updater::MAX_FRAME) {
                    // Refused from its length alone: not one body byte was taken.
                    pos += 4;
                    if (pos < size) {
                        const auto next = updater::_recvall(conn, 1);
                        fuzz::check(next && static_cast<uint8_t>((*next)[0]) == data[pos],
                                    "a frame over the limit was read into before being refused");
                    }
                } else {
                    fuzz::check(left >= 4 + n, "a refused body was not complete");
                    const QByteArray body(reinterpret_cast<const char *>(data + pos + 4), static_cast<int>(n));
                    QJsonParseError error{};
                    const QJsonDocument doc = QJsonDocument::fromJson('[' + body + ']', &error);
                    fuzz::check(error.error != QJsonParseError::NoError || doc.array().size() != 1,
                                "a valid JSON body was refused");
                }
                break;
            }
            if (!msg) {
                // Only at the end of the stream, or for a frame of length 0.
                fuzz::check(left < 4 || be32(data + pos) == 0 || left < 4 + be32(data + pos),
                            "no message although a whole frame was there");
                if (left >= 4 && be32(data + pos) == 0) {
                    pos += 4;
                    continue;
                }
                break;
            }
            fuzz::check(left >= 4, "a message out of less than a length field");
            const std::uint32_t n = be32(data + pos);
            fuzz::check(n > 0 && n <= updater::MAX_FRAME && left >= 4 + n, "a message out of an incomplete frame");
            pos += 4 + n;

            if (!msg->isObject() ||
                msg->toObject().value(QStringLiteral("type")).toString() != QLatin1String("update_file"))
                continue;
            const double announced = msg->toObject().value(QStringLiteral("size")).toDouble(-1);
            if (!(announced >= 0) || announced > 9007199254740992.0)
                continue;
            const auto content_size = static_cast<std::uint64_t>(announced);
            if (!with_progress) {
                // _recvall is the frame reader's own step: the run never asks it for more
                // than a frame's length (see findings/ for what a larger count does).
                if (content_size > updater::MAX_FRAME)
                    break;
                const auto got = updater::_recvall(conn, static_cast<size_t>(content_size));
                if (size - pos < content_size) {
                    fuzz::check(!got, "_recvall gave bytes that the stream did not hold");
                    break;
                }
                fuzz::check(got && static_cast<std::uint64_t>(got->size()) == content_size &&
                                std::memcmp(got->constData(), data + pos, content_size) == 0,
                            "_recvall gave other bytes than the stream's");
                pos += content_size;
                continue;
            }
            std::uint64_t last = 0;
            unsigned calls = 0;
            bool aborted = false;
            // Each content has its own abort: one set on the last report of the content
            // before it (which still came whole) must not stop this one before it starts.
            abort_flag.store(false);
            const auto got = updater::_recvall_progress(
                conn, content_size,
                [&](std::uint64_t so_far) {
                    fuzz::check(so_far > last && so_far - last <= updater::BLOCK && so_far <= content_size,
                                "progress went backwards, jumped by more than a block, or past the size");
                    last = so_far;
                    if (abort_after && ++calls == abort_after) {
                        abort_flag.store(true);
                        aborted = true;
                    }
                },
                abort_flag);
            if (got) {
                fuzz::check(static_cast<std::uint64_t>(got->size()) == content_size &&
                                std::memcmp(got->data(), data + pos, content_size) == 0,
                            "_recvall_progress gave other bytes than the stream's");
                fuzz::check(content_size == 0 || last == content_size, "the last progress is not the size");
                pos += content_size;
                continue;
            }
            fuzz::check(aborted || size - pos < content_size, "_recvall_progress gave up on a complete content");
            break;
        }
        conn.close(); // a writer still sending sees the end and stops
    }
    writer.join();
    close(sv[1]);
}

// ---- the run -----------------------------------------------------------------------------

struct Server {
    int listener = -1;
    int port = 0;
};

const Server &server()
{
    static const Server s = [] {
        Server x;
        x.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (x.listener < 0 || bind(x.listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(x.listener, 4) != 0 || getsockname(x.listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            fuzz::fail("cannot listen on loopback");
        x.port = ntohs(addr.sin_port);
        return x;
    }();
    return s;
}

const fs::path &root()
{
    static const fs::path r = fuzz::make_temp_root("update");
    return r;
}

void write_file(const fs::path &p, const std::string &content)
{
    std::ofstream(p, std::ios::binary) << content;
}

const char EXE_NAME[] = "vorlan5-launcher";

// ".<name>.v5part-" and six letters or digits: what the run writes before a file is complete.
bool is_partial_name(const std::string &name)
{
    static const std::string tag = ".v5part-";
    if (name.size() < 1 + 1 + tag.size() + 6 || name[0] != '.')
        return false;
    const std::size_t at = name.size() - 6 - tag.size();
    if (name.compare(at, tag.size(), tag) != 0)
        return false;
    for (std::size_t i = name.size() - 6; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

void run(uint8_t mode, const uint8_t *data, size_t size)
{
    const Server &srv = server();
    const fs::path place = root() / "case";
    const fs::path install = place / "install dir";
    const fs::path outside = place / "outside";
    std::error_code ec;
    fs::remove_all(place, ec);
    fs::create_directories(install / "sub");
    fs::create_directories(outside);
    write_file(install / EXE_NAME, "the running launcher");
    write_file(install / "a.txt", "old a");
    write_file(install / "sub" / "b.dll", "old b");
    write_file(outside / "secret.txt", "must stay");
    fs::create_symlink(outside, install / "out_dir", ec);
    fs::create_symlink(outside / "secret.txt", install / "out_file", ec);
    const auto outside_before = fuzz::snapshot(outside);
    const auto place_before = fuzz::snapshot(place);

    std::thread serve([&] {
        pollfd p{srv.listener, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return; // no connection came; the checks below say so
        const int fd = accept4(srv.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        send_all_then_end(fd, data, size);
        char sink[4096];
        while (recv(fd, sink, sizeof sink, 0) > 0) {
        }
        close(fd);
    });

    const unsigned abort_after = mode >> 2;
    unsigned progress_calls = 0;
    bool abort_set = false;
    int done_calls = 0, done_count = 0;
    bool swapped = false;
    QStringList statuses;

    updater::RunSetup setup;
    setup.exe_path = (install / EXE_NAME).string();
    setup.host = "127.0.0.1";
    setup.port = srv.port;
    setup.publisher = "Vorlan5 Development";
    setup.trust_anchor = "";
    setup.swap = [&](const std::string &, const std::string &, const updater::StatusFn &) { swapped = true; };
    updater::_abort_flag.store(false);
    try {
        updater::_run(
            setup, [&](const QString &m) { statuses << m; },
            [&](long long cur_kb, long long cur_total_kb, long long all_kb, long long all_total_kb, int file_count) {
                fuzz::check(cur_kb <= cur_total_kb && all_kb <= all_total_kb && cur_kb <= all_kb && file_count >= 1,
                            "progress values out of order");
                if (abort_after && ++progress_calls == abort_after && (mode & 2)) {
                    updater::_abort_flag.store(true);
                    abort_set = true;
                }
            },
            [&](int count) {
                ++done_calls;
                done_count = count;
            });
    } catch (const std::exception &e) {
        fuzz::fail(std::string("the update run let a failure out: ") + e.what());
    }
    serve.join();
    updater::_abort_flag.store(false);

    fuzz::check(done_calls == 1, "the outcome was reported " + std::to_string(done_calls) + " times");
    fuzz::check(!swapped, "an executable without a valid signature was swapped in");
    int updated = 0;
    for (const QString &s : statuses)
        if (s.startsWith(QLatin1String("Updated: ")))
            ++updated;
    if (abort_set)
        fuzz::check(done_count == -1, "an aborted run did not report -1");
    else
        fuzz::check(done_count == updated, "the outcome " + std::to_string(done_count) + " does not count the " +
                                               std::to_string(updated) + " files written");

    // Nothing outside the install folder changed; inside it no partial file stayed.
    fuzz::check(fuzz::snapshot(outside) == outside_before, "the folder beside the install folder changed");
    const auto place_after = fuzz::snapshot(place);
    const std::string inside_prefix = "install dir/";
    for (const auto *side : {&place_before, &place_after})
        for (const auto &[name, kind] : *side)
            if (name != "install dir" && name.rfind(inside_prefix, 0) != 0)
                fuzz::check(place_before.count(name) && place_after.count(name) &&
                                place_before.at(name) == place_after.at(name),
                            "an entry outside the install folder changed: " + name);
    // Partial files by the product's own pattern: a received file may well be named
    // "notes.v5part-1" and is no partial file.
    for (const auto &[name, kind] : place_after)
        fuzz::check(!is_partial_name(fs::path(name).filename().string()), "a partial file stayed: " + name);
    fuzz::check(place_after.at("install dir/" + std::string(EXE_NAME)) ==
                    place_before.at("install dir/" + std::string(EXE_NAME)),
                "the running executable was written over");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    if (mode & 1)
        run(mode, data + 1, size - 1);
    else
        readers(mode, data + 1, size - 1);
    return 0;
}
