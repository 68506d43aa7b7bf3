// The statement that tells the page script of a finished file, so that its downloads list
// and badge count it.
#pragma once

#include <QString>

namespace injector {

// Calls __v5_track_download when the page has it. Name and path are passed as string
// literals, so no character in them can end the statement.
QString download_notice_script(const QString &name, qint64 size, const QString &path);

} // namespace injector
