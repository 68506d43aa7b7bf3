// The start-up log: Documents/Vorlan5Launcher.log, emptied at each start, every record
// flushed at once, CR LF line ends. Qt's own messages (debug and up) land in it too.
#pragma once

#include <QString>

namespace app {

// Opens (and empties) the log at `path`. Returns false when it cannot be opened; the
// launcher then runs without a log file.
bool open_log(const QString &path);

// Writes one record: "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] message", CR LF, flushed.
void log_record(const char *level, const QString &message);

// The milestone function: an INFO record, then the same text on standard output.
void p(const QString &text);

} // namespace app
