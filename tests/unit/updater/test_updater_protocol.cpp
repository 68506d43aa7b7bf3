// The update protocol against a scripted server on loopback: framing, content reads and
// their progress, the manifest and the digest.
#include "scripted_server.h"
#include "test_env.h"

#include "core/compact_json.h"
#include "update/update_protocol.h"
#include "update/update_run.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <vector>

using namespace testupdate;

namespace {

// Each test here hands a lambda to a scripted server on loopback, connects a real client to it and
// checks what the receive and send functions return, throw or leave unread on the stream. Reads
// run on the test's own thread, so where timing matters the client first waits until enough bytes
// are queued, and promises hold the script back between sends. Leftover bytes are often read
// afterwards to prove how much a call consumed. The last two tests use no network: they build
// temporary folders and compare file digests and the manifest with Qt's own MD5.
std::unique_ptr<updater::Connection> connect_to(const ScriptedServer &server)
{
    return updater::Connection::open("127.0.0.1", server.port());
}

// Waits until the client socket holds at least n unread bytes, so that the next receive
// sees them all at once.
void wait_readable(const updater::Connection &conn, int n)
{
    // FIONREAD gives the number of bytes queued in the socket without taking them, so polling it
    // does not disturb the read under test. The ASSERT macro returns from the enclosing function,
    // which is why this helper is void: after a timeout the failure is recorded and control goes
    // back to the caller.
    ASSERT_TRUE(testenv::wait_until([&] {
        int avail = 0;
        ioctl(static_cast<int>(conn.native_handle()), FIONREAD, &avail);
        return avail >= n;
    }));
}

// Byte i is (i * 31 + seed) mod 256, for example 279 mod 256 = 23 for i = 9 and seed 0. As 31 is
// odd, the values repeat only after 256 bytes, so content that is shifted by fewer bytes than
// that, or has a gap of such a size, compares unequal.
QByteArray pattern(int n, int seed = 0)
{
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 31 + seed) & 0xff);
    return out;
}

} // namespace

// The content goes out in pieces of 1, 65536 and 34463 bytes, and each later piece is released
// only from the progress report of the one before. That makes the size of every receive
// predictable, so the running totals can be compared exactly: 1, 65537, 100000.
TEST(UpdateProtocol, ContentReadReportsProgressAfterEveryReceive)
{
    const QByteArray content = pattern(100000);
    // Declared before the server, whose script refers to them, so they are destroyed after it.
    std::promise<void> send_second, send_third;
    ScriptedServer server([&](ServerSide &s) {
        s.send(content.left(1));
        send_second.get_future().wait();
        s.send(content.mid(1, 65536));
        send_third.get_future().wait();
        s.send(content.mid(65537));
    });
    auto conn = connect_to(server);
    wait_readable(*conn, 1);
    std::vector<std::uint64_t> reports;
    std::atomic<bool> abort_flag{false};
    const auto data = updater::_recvall_progress(
        *conn, 100000,
        [&](std::uint64_t got) {
            reports.push_back(got);
            if (got == 1) {
                send_second.set_value();
                // Waiting inside the callback holds up the next receive until the whole piece is
                // queued. Without it a receive could take part of the piece and add a report.
                wait_readable(*conn, 65536);
            } else if (got == 65537) {
                send_third.set_value();
                wait_readable(*conn, 34463);
            }
        },
        abort_flag);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(QByteArray::fromStdString(*data), content);
    EXPECT_EQ(reports, (std::vector<std::uint64_t>{1, 65537, 100000}));
}

TEST(UpdateProtocol, FrameOfLengthZeroGivesNoMessageAndTheNextFrameFollows)
{
    ScriptedServer server([](ServerSide &s) {
        s.send(QByteArray(4, '\0'));
        s.frame("{\"type\": \"update_end\"}");
    });
    auto conn = connect_to(server);
    // The empty frame consumes just its four length bytes, which is why the next call finds the
    // following frame intact.
    EXPECT_FALSE(updater::_recv(*conn).has_value());
    const auto next = updater::_recv(*conn);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->toObject().value("type").toString(), "update_end");
}

TEST(UpdateProtocol, StreamEndingInsideAFrameGivesNoMessage)
{
    // The body is 22 bytes, so the frame is 26: a cut of 4 delivers the full length and no body,
    // and the last cut, 25, lacks only the closing brace.
    const QByteArray whole = frame_bytes("{\"type\": \"update_end\"}");
    // 1 to 3 bytes of the length field, then cut-offs inside the body.
    for (int cut : {1, 2, 3, 4, 5, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        ScriptedServer server([&](ServerSide &s) { s.send(whole.left(cut)); });
        auto conn = connect_to(server);
        EXPECT_FALSE(updater::_recv(*conn).has_value());
    }
}

TEST(UpdateProtocol, ZeroSizeContentNeedsNoReceiveAndNoProgress)
{
    ScriptedServer server([](ServerSide &s) { s.frame("{\"type\": \"update_end\"}"); });
    auto conn = connect_to(server);
    int calls = 0;
    std::atomic<bool> abort_flag{true}; // not even looked at for 0 bytes
    const auto data = updater::_recvall_progress(
        *conn, 0, [&](std::uint64_t) { ++calls; }, abort_flag);
    ASSERT_TRUE(data.has_value());
    EXPECT_TRUE(data->empty());
    EXPECT_EQ(calls, 0);
    // The frame is still whole, so the zero-size read took nothing from the stream.
    EXPECT_EQ(updater::_recv(*conn)->toObject().value("type").toString(), "update_end");
    // Zero bytes asked for is a success with an empty value, distinct from the missing value that
    // a failed read gives.
    const auto none = updater::_recvall(*conn, 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
}

TEST(UpdateProtocol, AbortSetBeforeTheReadReceivesNothing)
{
    ScriptedServer server([](ServerSide &s) { s.send("hello"); });
    auto conn = connect_to(server);
    // With the bytes already queued, the missing value below can only come from the abort flag,
    // not from data that had yet to arrive.
    wait_readable(*conn, 5);
    int calls = 0;
    std::atomic<bool> abort_flag{true};
    EXPECT_FALSE(updater::_recvall_progress(
                     *conn, 5, [&](std::uint64_t) { ++calls; }, abort_flag)
                     .has_value());
    EXPECT_EQ(calls, 0);
    // The bytes are still waiting on the stream.
    EXPECT_EQ(updater::_recvall(*conn, 5).value_or(QByteArray()), QByteArray("hello"));
}

TEST(UpdateProtocol, FailingProgressCallbackDoesNotStopTheRead)
{
    const QByteArray content = pattern(300000, 7);
    ScriptedServer server([&](ServerSide &s) { s.send(content); });
    auto conn = connect_to(server);
    int calls = 0;
    std::atomic<bool> abort_flag{false};
    const auto data = updater::_recvall_progress(
        *conn, content.size(),
        [&](std::uint64_t) {
            ++calls;
            // The exception must stay inside the read: the content still arrives whole, and the
            // callback is called again for later receives.
            throw std::runtime_error("display gone");
        },
        abort_flag);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(QByteArray::fromStdString(*data), content);
    // 300000 / 65536 is about 4.6, so at least five receives are needed; smaller ones only raise
    // the count.
    EXPECT_GE(calls, 5); // at most 64 KiB a receive
}

TEST(UpdateProtocol, ContentCutShortGivesNoValue)
{
    ScriptedServer server([](ServerSide &s) { s.send("abc"); });
    auto conn = connect_to(server);
    std::atomic<bool> abort_flag{false};
    // Three of the ten bytes arrive before the stream ends, and the partial content is not handed
    // back. The progress callback is left empty here.
    EXPECT_FALSE(updater::_recvall_progress(*conn, 10, {}, abort_flag).has_value());
}

TEST(UpdateProtocol, FrameOver16MiBIsRefusedUnread)
{
    const quint32 n = 17u * 1024 * 1024;
    ScriptedServer server([&](ServerSide &s) {
        QByteArray head;
        // The length goes out most significant byte first: 17825792 is 0x01100000, sent as 01 10
        // 00 00.
        head.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
        s.send(head + "after");
    });
    auto conn = connect_to(server);
    try {
        updater::_recv(*conn);
        FAIL() << "a 17 MiB frame was accepted";
    } catch (const updater::ProtocolError &e) {
        EXPECT_STREQ(e.what(), "message of 17825792 bytes is over the 16 MiB limit");
    }
    // Nothing of the body was consumed.
    EXPECT_EQ(updater::_recvall(*conn, 5).value_or(QByteArray()), QByteArray("after"));
}

TEST(UpdateProtocol, ReadLargerThanOneBufferIsRefusedUnread)
{
    // The sizes tried below would become the smallest int, 0 and -1 if narrowed to 32 bits. Five
    // bytes are on offer so that the final read can show that no refused call consumed anything.
    ScriptedServer server([](ServerSide &s) { s.send("after"); });
    auto conn = connect_to(server);
    // Once a cast to int that wrapped to a small buffer and then wrote past it.
    for (const std::size_t n : {std::size_t(1) << 31, std::size_t(1) << 32, std::size_t(-1)})
        EXPECT_THROW(updater::_recvall(*conn, n), updater::ProtocolError) << n;
    EXPECT_EQ(updater::_recvall(*conn, 5).value_or(QByteArray()), QByteArray("after"));
}

TEST(UpdateProtocol, BodiesAreReadAsAnyJsonValue)
{
    ScriptedServer server([](ServerSide &s) {
        for (const char *body : {"null", "0", "false", "\"\"", "[1, 2]", "{\"path\": \"a\", \"type\": \"x\"}", "{nope"})
            s.frame(body);
    });
    auto conn = connect_to(server);
    EXPECT_TRUE(updater::_recv(*conn)->isNull());
    // The fallbacks passed here and in the next two checks differ from the expected values, so a
    // body read as the wrong type would return the fallback and fail.
    EXPECT_EQ(updater::_recv(*conn)->toDouble(-1), 0.0);
    EXPECT_EQ(updater::_recv(*conn)->toBool(true), false);
    EXPECT_EQ(updater::_recv(*conn)->toString("x"), "");
    EXPECT_EQ(updater::_recv(*conn)->toArray().size(), 2);
    EXPECT_EQ(updater::_recv(*conn)->toObject().value("type").toString(), "x"); // members in any order
    // A complete frame whose body does not parse throws, unlike a stream that ends early, which
    // gives no message.
    EXPECT_THROW(updater::_recv(*conn), updater::ProtocolError);
}

TEST(UpdateProtocol, SendWritesLengthThenCompactJsonInMemberOrder)
{
    std::promise<QByteArray> got;
    ScriptedServer server([&](ServerSide &s) {
        QByteArray all;
        char buf[256];
        ssize_t n;
        // The script collects until recv returns 0 at the end of the stream, so the client must
        // close before the promise is fulfilled.
        while ((n = ::recv(s.fd(), buf, sizeof buf, 0)) > 0)
            all.append(buf, static_cast<int>(n));
        got.set_value(all);
    });
    {
        // The inner scope destroys the connection before the result is awaited; kept open, it
        // would leave both sides waiting.
        auto conn = connect_to(server);
        updater::_send(*conn, core::JsonValue::object({{"type", "update_check"},
                                                       {"source", "Downloadables/Vorlan5 Launcher"},
                                                       {"files", core::JsonValue::array()}}));
    }
    // The comparison is byte for byte, including the space after each colon and comma. The members
    // are deliberately not in alphabetical order, the order in which a QJsonObject would write
    // them.
    const QByteArray body = R"({"type": "update_check", "source": "Downloadables/Vorlan5 Launcher", "files": []})";
    EXPECT_EQ(got.get_future().get(), frame_bytes(body));
}

TEST(UpdateProtocol, UnreachableServerFailsWithTheSystemsDescription)
{
    try {
        updater::Connection::open("127.0.0.1", closed_port());
        FAIL() << "connected to a closed port";
    } catch (const updater::ConnectionError &e) {
        EXPECT_STREQ(e.what(), "Connection refused");
    }
}

TEST(UpdateInstall, Md5ReadsWholeFilesAndFailsOnMissingOnes)
{
    QTemporaryDir dir;
    // The sizes cover an empty file, exactly 64 KiB, one byte more, and a length that is no
    // multiple of it.
    for (int size : {0, 1, 65536, 65537, 200000}) {
        SCOPED_TRACE(size);
        const QString path = dir.filePath(QString::number(size));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray content = pattern(size, size);
        f.write(content);
        // Closing flushes QFile's buffer; the digest is taken through the path, so unflushed bytes
        // would be missed.
        f.close();
        EXPECT_EQ(updater::_md5(path),
                  QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
    }
    EXPECT_THROW(updater::_md5(dir.filePath("missing")), std::runtime_error);
}

TEST(UpdateInstall, ManifestListsOwnFilesBeforeSubfoldersAndSkipsLinkedFolders)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    auto write = [](const QString &path, const QByteArray &content) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    QDir root(dir.path());
    ASSERT_TRUE(root.mkpath("sub/deeper"));
    ASSERT_TRUE(root.mkpath("zother"));
    write(dir.filePath("a.txt"), "a");
    write(dir.filePath("z.txt"), "z");
    write(dir.filePath("sub/b.txt"), "b");
    write(dir.filePath("sub/deeper/c.txt"), "c");
    write(dir.filePath("zother/d.txt"), "d");
    write(outside.filePath("e.txt"), "e");
    // A link to a folder is not entered, so e.txt must not appear, while the link to a file on the
    // next line is listed like a file of its own.
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath("linked")));
    ASSERT_TRUE(QFile::link(dir.filePath("a.txt"), dir.filePath("a-link.txt")));

    const auto manifest = updater::_manifest(dir.path());
    QStringList paths;
    for (const auto &[path, hash] : manifest)
        paths << path;
    // Six entries: a.txt, z.txt and a-link.txt at the top, then b.txt, c.txt and d.txt below.
    ASSERT_EQ(paths.size(), 6) << paths.join(", ").toStdString();
    // The top folder's own files first, in listing order.
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.begin() + 3), (QSet<QString>{"a.txt", "z.txt", "a-link.txt"}));
    // Then each subfolder with everything below it, one after the other.
    const int sub = paths.indexOf("sub/b.txt");
    const int other = paths.indexOf("zother/d.txt");
    ASSERT_GE(sub, 3);
    ASSERT_GE(other, 3);
    // Either subfolder may come first, but sub must be finished, deeper included, before another
    // starts: b.txt and c.txt sit at 3 and 4, or at 4 and 5 if zother precedes them.
    EXPECT_EQ(paths.indexOf("sub/deeper/c.txt"), sub + 1);
    EXPECT_NE(other, sub + 1);
    EXPECT_FALSE(paths.contains("linked/e.txt"));
    // Manifest paths are relative to the top folder, so they are joined to it again here. For
    // a-link.txt the expected digest is that of the content it points to.
    for (const auto &[path, hash] : manifest)
        EXPECT_EQ(
            hash,
            QString::fromLatin1(
                QCryptographicHash::hash(testenv::read_file(dir.filePath(path)), QCryptographicHash::Md5).toHex()));
}
