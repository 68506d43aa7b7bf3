// A look at the X display from outside the launcher: its top-level windows, and a close
// request as a window manager's close box would send it.
#pragma once

#include <QList>
#include <QString>

namespace x11 {

struct TopLevel {
    unsigned long id = 0;
    long pid = -1;
    bool viewable = false;
    QString title;
};

// Top-level windows of the display in $DISPLAY; empty without one.
QList<TopLevel> top_levels();

// The windows of one process with exactly this title.
QList<TopLevel> windows_of(long pid, const QString &title);

// Sends WM_DELETE_WINDOW, the close box's request.
bool request_close(unsigned long id);

} // namespace x11
