#include "web/injector.h"

#include "gui_style/window_look.h"
#include "settings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <stdexcept>

// The script is a resource of this static library; nothing else pulls its object file in.
static void init_web_resources()
{
    Q_INIT_RESOURCE(web);
}

namespace injector {

namespace {

const QString &script_template()
{
    static const QString text = [] {
        init_web_resources();
        QFile f(QStringLiteral(":/web/injector.js"));
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("the page script resource is missing");
        // The script names its colours as the native windows' sheets do ("@YELLOW"), so that
        // the palette is written once, in gui_style.
        return window_look::sheet(QString::fromUtf8(f.readAll())).trimmed();
    }();
    return text;
}

// A JavaScript string literal holding `text` (JSON's string form is one).
QString js_string(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

QString get_injection_js()
{
    // Asked for after every page load: made once.
    static const QString text = get_injection_js(QString::fromUtf8(settings::SITE_URL));
    return text;
}

QString get_injection_js(const QString &url)
{
    QString text = script_template();
    text.replace(QLatin1String("__V5_URL__"), js_string(url));
    return text;
}

} // namespace injector
