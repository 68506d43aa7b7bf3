#include "web/download_script.h"

#include "core/compact_json.h"

namespace injector {

QString download_notice_script(const QString &name, qint64 size, const QString &path)
{
    // A JSON string literal is a script string literal too; its non-ASCII escapes cover the
    // line and paragraph separators that would break a raw one.
    return QStringLiteral("if(window.__v5_track_download)window.__v5_track_download(%1,%2,%3);")
        .arg(core::compact_json_string(name), QString::number(size), core::compact_json_string(path));
}

} // namespace injector
