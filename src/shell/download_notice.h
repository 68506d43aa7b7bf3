// The download notice: tells the main window's page script of a finished file, so that
// its downloads list and badge count it. Converter windows send it from their threads.
#pragma once

#include <QString>

namespace shell {

// The statement the notice evaluates: calls __v5_track_download when the page has it.
QString download_notice_script(const QString &name, qint64 size, const QString &path);

// Evaluates the notice in the main window; does nothing when there is no window.
// Safe from any thread.
void send_download_notice(const QString &name, qint64 size, const QString &path);

} // namespace shell
