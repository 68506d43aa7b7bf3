#include "shell/download_notice.h"

#include "shell/window.h"

namespace shell {

namespace {

// A single-quoted script string: backslashes first, then quotes. Line breaks are escaped
// too: a raw one would end the literal, and the notice would be lost.
QString quoted(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\'': out += QLatin1String("\\'"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case 0x2028: out += QLatin1String("\\u2028"); break;
        case 0x2029: out += QLatin1String("\\u2029"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

QString download_notice_script(const QString &name, qint64 size, const QString &path)
{
    return QStringLiteral("if(window.__v5_track_download)window.__v5_track_download('%1',%2,'%3');")
        .arg(quoted(name), QString::number(size), quoted(path));
}

void send_download_notice(const QString &name, qint64 size, const QString &path)
{
    if (MainWindow *win = main_window())
        win->evaluate_script(download_notice_script(name, size, path));
}

} // namespace shell
