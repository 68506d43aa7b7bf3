#include "test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QThread>
#include <cstdlib>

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
