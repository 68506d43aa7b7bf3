// The download notice: tells the main window's page script of a finished file, so that
// its downloads list and badge count it.
#pragma once

#include <QString>

namespace shell {

// Evaluates the notice in the main window; does nothing when there is no window.
// Safe from any thread.
void send_download_notice(const QString &name, qint64 size, const QString &path);

} // namespace shell
