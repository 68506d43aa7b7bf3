#include "test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QThread>
#include <cstdlib>
#include <random>

namespace testenv {

namespace {

QTemporaryDir &home_dir()
{
    static QTemporaryDir dir;
    return dir;
}

} // namespace

QString home()
{
    return home_dir().path();
}

QString bin_dir()
{
    return QStringLiteral(V5_TEST_BIN_DIR);
}

QString source_dir()
{
    return QStringLiteral(V5_TEST_SOURCE_DIR);
}

bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count())
            return done();
        if (QCoreApplication::instance()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // A running event loop deletes what deleteLater() asked for; processEvents alone
            // does not when the request came from the test's own level (QTest's clicks).
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QThread::msleep(5);
    }
    return true;
}

int free_port()
{
    // Not from the kernel's range for outgoing connections, where any connection that a test
    // running beside this one opens could take the port before the caller binds it.
    int ephemeral_low = 32768;
    if (QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range")); range.open(QIODevice::ReadOnly))
        ephemeral_low = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt();
    if (ephemeral_low > 10000 + 100) {
        static std::mt19937 rng{std::random_device{}()};
        std::uniform_int_distribution<int> pick(10000, ephemeral_low - 1);
        for (int tries = 0; tries < 100; ++tries) {
            const int port = pick(rng);
            if (port == 8470 || port == 28571)
                continue; // fixed ports of the built-in site and the packaged test launcher
            QTcpServer server;
            if (server.listen(QHostAddress::LocalHost, static_cast<quint16>(port)))
                return port;
        }
    }
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Runs before main(): the fresh HOME must be in place before any code reads it.
struct HomeSetter {
    HomeSetter()
    {
        setenv("HOME", home_dir().path().toUtf8().constData(), 1);
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
} home_setter;

} // namespace testenv
