#include "app/log.h"

#include "core/trace.h"

#include <QDateTime>
#include <QFile>
#include <memory>
#include <mutex>

namespace app {

namespace {

std::mutex log_lock;
QFile *log_file = nullptr; // lives for the whole process

void qt_message_handler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    const char *level = "DEBUG";
    switch (type) {
    case QtDebugMsg:
        level = "DEBUG";
        break;
    case QtInfoMsg:
        level = "INFO";
        break;
    case QtWarningMsg:
        level = "WARNING";
        break;
    case QtCriticalMsg:
        level = "ERROR";
        break;
    case QtFatalMsg:
        level = "CRITICAL";
        break;
    }
    log_record(level, msg);
}

} // namespace

bool open_log(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    {
        std::lock_guard<std::mutex> guard(log_lock);
        log_file = file.release();
    }
    // Reached only with the file in place; after a failed open the previous handler stays.
    qInstallMessageHandler(qt_message_handler);
    return true;
}

void log_record(const char *level, const QString &message)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    QString text = stamp + QLatin1Char(' ') + QLatin1Char('[') + QLatin1String(level) + QLatin1String("] ") + message;
    // Continuation lines carry no prefix; every line ends in CR LF.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // CR LF was folded to LF first, or an existing pair would become CR CR LF.
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    text += QLatin1String("\r\n");
    const QByteArray bytes = text.toUtf8();
    // Formatting happens before the lock, so threads queue only for the write.
    std::lock_guard<std::mutex> guard(log_lock);
    if (!log_file)
        return;
    log_file->write(bytes);
    log_file->flush();
}

void p(const QString &text)
{
    log_record("INFO", text);
    core::trace(text);
}

} // namespace app
