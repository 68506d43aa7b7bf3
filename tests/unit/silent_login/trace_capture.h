// What silent sign-in writes to standard output (where trace lines go), for its tests.
#pragma once

#include <QFile>
#include <QStringList>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

namespace trace_capture {

// Collects what is written to standard output (where trace lines go) while alive.
class StdoutCapture {
public:
    StdoutCapture()
    {
        file_.open();
        std::fflush(stdout);
        saved_ = dup(1);
        dup2(file_.handle(), 1);
    }
    ~StdoutCapture() { restore(); }
    QStringList lines()
    {
        restore();
        QFile f(file_.fileName());
        f.open(QIODevice::ReadOnly);
        const QString text = QString::fromUtf8(f.readAll());
        std::fputs(text.toUtf8().constData(), stdout); // still visible in the test log
        return text.split('\n', Qt::SkipEmptyParts);
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

inline QStringList autologin_lines(const QStringList &lines)
{
    QStringList out;
    for (const QString &l : lines)
        if (l.startsWith(QLatin1String("[AUTOLOGIN]")))
            out << l;
    return out;
}

} // namespace trace_capture
