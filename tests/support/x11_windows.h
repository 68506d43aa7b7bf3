// A look at the X display from outside the launcher: its top-level windows, and a close
// request as a window manager's close box would send it.
#pragma once

#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QVector>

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

// Every window of one process anywhere in the tree (embedded ones too, such as a tray
// icon inside a tray host), with its place on the screen.
struct Placed {
    unsigned long id = 0;
    unsigned long top_level = 0; // the child of the root that holds it
    bool viewable = false;
    QRect on_screen;
    QString type; // _NET_WM_WINDOW_TYPE without its prefix: "NORMAL", "POPUP_MENU", ...
};
QList<Placed> all_windows_of(long pid);

// The window's pixels as they are on the screen now, row by row, as 0xRRGGBB.
struct Pixels {
    int width = 0, height = 0;
    QVector<unsigned int> rgb;
};
Pixels grab(unsigned long id);

// The image of this size from the window's _NET_WM_ICON (the window icon that a window
// manager shows); empty when there is none of that size.
Pixels window_icon(unsigned long id, int width, int height);

// True when some client owns the selection of this name (CLIPBOARD_MANAGER, ...).
bool selection_has_owner(const QString &selection);

// An Xvfb of the test's own, for tests that put something display-wide on it (a tray
// host, a clipboard manager). Stopped with the object.
class OwnDisplay {
public:
    OwnDisplay() = default;
    ~OwnDisplay();
    // Starts it and returns its name (":N"); empty when it did not come up.
    QString start();
    QString name() const { return name_; }
    // For failure messages: whether Xvfb still runs, and what it wrote to standard error.
    QString state();

private:
    QProcess xvfb_;
    QString name_;
};

} // namespace x11
