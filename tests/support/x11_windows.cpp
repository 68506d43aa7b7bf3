#include "x11_windows.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QThread>
#include <optional>
#include <random>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11 {

namespace {

// Holds one connection to the default display for a scope. The pointer is null when opening
// failed, so callers check it before use; the destructor closes the connection on every return
// path.
struct Display_ {
    Display *d = XOpenDisplay(nullptr);
    ~Display_()
    {
        if (d)
            XCloseDisplay(d);
    }
};

// Prefers the UTF-8 title and falls back to the older WM_NAME property, read in the local
// encoding. The length 1024 counts 32-bit units, so up to 4096 bytes of title are read.
QString read_title(Display *d, Window w)
{
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data) {
        QString title = QString::fromUtf8(reinterpret_cast<char *>(data), static_cast<int>(count));
        XFree(data);
        return title;
    }
    char *name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        QString title = QString::fromLocal8Bit(name);
        XFree(name);
        return title;
    }
    return {};
}

// The single item of a 32-bit window property of `type` (Xlib hands it over as a long);
// none when the property is missing or holds another count.
std::optional<unsigned long> read_one(Display *d, Window w, const char *property, Atom type)
{
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    std::optional<unsigned long> value;
    // A property of another type can still yield a buffer, but with a count of 0. The count is
    // therefore checked before reading the value, and the buffer is freed either way.
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (count == 1)
            value = *reinterpret_cast<unsigned long *>(data);
        XFree(data);
    }
    return value;
}

// The result is -1 for a window that announces no process id, which matches no real process.
long read_pid(Display *d, Window w)
{
    const auto pid = read_one(d, w, "_NET_WM_PID", XA_CARDINAL);
    return pid ? static_cast<long>(*pid) : -1;
}

} // namespace

// Lists only the direct children of the root window, in the server's stacking order from bottom to
// top. Windows nested deeper are left to collect().
QList<TopLevel> top_levels()
{
    QList<TopLevel> result;
    Display_ display;
    if (!display.d)
        return result;
    Window root = DefaultRootWindow(display.d), parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display.d, root, &root, &parent, &children, &n))
        return result;
    for (unsigned int i = 0; i < n; ++i) {
        TopLevel t;
        t.id = children[i];
        t.title = read_title(display.d, children[i]);
        t.pid = read_pid(display.d, children[i]);
        XWindowAttributes attrs;
        if (XGetWindowAttributes(display.d, children[i], &attrs))
            t.viewable = attrs.map_state == IsViewable;
        result << t;
    }
    if (children)
        XFree(children);
    return result;
}

QList<TopLevel> windows_of(long pid, const QString &title)
{
    QList<TopLevel> found;
    for (const TopLevel &t : top_levels())
        if (t.pid == pid && t.title == title)
            found << t;
    return found;
}

namespace {

// Returns the type without its common prefix: _NET_WM_WINDOW_TYPE_DIALOG becomes DIALOG. Only the
// first type is asked for when a window lists several, and the result is empty when it has none.
QString window_type(Display *d, Window w)
{
    const auto atom = read_one(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (!atom)
        return {};
    QString name;
    if (char *atom_name = XGetAtomName(d, static_cast<Atom>(*atom))) {
        name = QString::fromLatin1(atom_name).remove(QStringLiteral("_NET_WM_WINDOW_TYPE_"));
        XFree(atom_name);
    }
    return name;
}

// Walks the tree depth first and adds each window of the process, parents before their children.
// The start call passes 0 as top, so every child of the root becomes its own top level and is
// handed down from there: for root, A, B nested in that order, B is recorded with top level A.
void collect(Display *d, Window w, Window top, long pid, QList<Placed> &out)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
        return;
    for (unsigned int i = 0; i < n; ++i) {
        const Window c = children[i];
        const Window c_top = top ? top : c;
        if (read_pid(d, c) == pid) {
            Placed p;
            p.id = c;
            p.top_level = c_top;
            XWindowAttributes attrs;
            if (XGetWindowAttributes(d, c, &attrs)) {
                p.viewable = attrs.map_state == IsViewable;
                int x = 0, y = 0;
                Window child;
                // The attributes give a position relative to the parent, so the window's own
                // corner (0, 0) is translated to root coordinates instead.
                XTranslateCoordinates(d, c, DefaultRootWindow(d), 0, 0, &x, &y, &child);
                p.on_screen = QRect(x, y, attrs.width, attrs.height);
            }
            p.type = window_type(d, c);
            out << p;
        }
        // Windows of other processes are searched too, since a window manager's frame may hold one
        // that matches.
        collect(d, c, c_top, pid, out);
    }
    if (children)
        XFree(children);
}

// Xlib's default handler ends the whole process on such an error.
int ignore_errors(Display *, XErrorEvent *)
{
    return 0; // windows may vanish while we walk the tree
}

} // namespace

QList<Placed> all_windows_of(long pid)
{
    QList<Placed> found;
    Display_ display;
    if (!display.d)
        return found;
    auto old = XSetErrorHandler(ignore_errors);
    collect(display.d, DefaultRootWindow(display.d), 0, pid, found);
    // Errors arrive later than the requests that caused them. This round trip brings in the
    // outstanding ones while the tolerant handler is still installed; it is global to the process,
    // so the old one is put back afterwards.
    XSync(display.d, False);
    XSetErrorHandler(old);
    return found;
}

// Pixels are stored row by row, so (x, y) is at index y * width + x. The result stays empty when
// the window's attributes or image cannot be read.
Pixels grab(unsigned long id)
{
    Pixels out;
    Display_ display;
    if (!display.d)
        return out;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display.d, id, &attrs))
        return out;
    XImage *xi = XGetImage(display.d, id, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!xi)
        return out;
    out.width = attrs.width;
    out.height = attrs.height;
    out.rgb.reserve(attrs.width * attrs.height);
    // A 24-bit TrueColor screen (Xvfb's): red, green, blue masks 0xff0000, 0xff00, 0xff.
    for (int y = 0; y < attrs.height; ++y)
        for (int x = 0; x < attrs.width; ++x)
            out.rgb << static_cast<unsigned int>(XGetPixel(xi, x, y) & 0xffffff);
    XDestroyImage(xi);
    return out;
}

// Finds the icon of exactly the given size among those the window offers; the result stays empty
// when there is none. The alpha byte is dropped from each pixel.
Pixels window_icon(unsigned long id, int width, int height)
{
    Pixels out;
    Display_ display;
    if (!display.d)
        return out;
    Atom icon_atom = XInternAtom(display.d, "_NET_WM_ICON", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display.d, id, icon_atom, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return out;
    // Entries of width, height, then width * height ARGB values (longs on the client side).
    const auto *v = reinterpret_cast<const unsigned long *>(data);
    // Walks from one icon header to the next. With a 16x16 icon followed by a 32x32 one, the
    // second header is at 2 + 256 = 258 and the data ends at 258 + 2 + 1024 = 1284. An icon
    // reaching past the data ends the search.
    unsigned long i = 0;
    while (i + 2 <= count) {
        const unsigned long w = v[i], h = v[i + 1];
        if (i + 2 + w * h > count)
            break;
        if (static_cast<int>(w) == width && static_cast<int>(h) == height) {
            out.width = width;
            out.height = height;
            for (unsigned long k = 0; k < w * h; ++k)
                out.rgb << static_cast<unsigned int>(v[i + 2 + k] & 0xffffff);
            break;
        }
        i += 2 + w * h;
    }
    XFree(data);
    return out;
}

bool selection_has_owner(const QString &selection)
{
    Display_ display;
    if (!display.d)
        return false;
    const Atom atom = XInternAtom(display.d, selection.toLatin1().constData(), False);
    return XGetSelectionOwner(display.d, atom) != None;
}

// Xvfb is first asked to end, which lets it remove its lock file; it is killed only if it has not
// ended after five seconds.
OwnDisplay::~OwnDisplay()
{
    if (xvfb_.state() != QProcess::NotRunning) {
        xvfb_.terminate();
        if (!xvfb_.waitForFinished(5000)) {
            xvfb_.kill();
            xvfb_.waitForFinished(5000);
        }
    }
}

// Reading the errors consumes them, so each call shows only those written since the previous read,
// including the reads in start().
QString OwnDisplay::state()
{
    return QStringLiteral("Xvfb on %1 %2; its errors: %3")
        .arg(name_, xvfb_.state() == QProcess::Running ? QStringLiteral("running") : QStringLiteral("ended"),
             QString::fromLocal8Bit(xvfb_.readAllStandardError()));
}

QString OwnDisplay::start()
{
    // A display number of our own choosing, far from the ones xvfb-run and people use. An
    // X server's socket can be held by another server whose lock file is gone (the abstract
    // socket has no file): clients would then reach that server instead of ours. Such a
    // number shows as a listener error; this one is then dropped and the next one tried.
    std::mt19937 pick(static_cast<unsigned>(QCoreApplication::applicationPid()) ^
                      static_cast<unsigned>(QDateTime::currentMSecsSinceEpoch()));
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int number = 200 + static_cast<int>(pick() % 700);
        // The socket file too: a server started in another network namespace holds the
        // socket alone (its abstract one is not seen from here), and ours would replace it.
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            continue;
        xvfb_.setProcessChannelMode(QProcess::SeparateChannels);
        // -noreset: an X server resets when its last client leaves, and a client that
        // connects during the reset is refused ("cannot open display"). Our own probe below
        // is such a last client.
        xvfb_.start("Xvfb", {QStringLiteral(":%1").arg(number), "-displayfd", "1", "-noreset", "-screen", "0",
                             "1280x1024x24", "-nolisten", "tcp"});
        if (!xvfb_.waitForStarted(10000))
            return {};
        // Xvfb writes its number once it accepts connections, after making its listeners.
        QByteArray written;
        while (!written.contains('\n') && xvfb_.waitForReadyRead(20000))
            written += xvfb_.readAllStandardOutput();
        const QByteArray errors = xvfb_.readAllStandardError();
        if (written.trimmed() != QByteArray::number(number) || errors.contains("already running") ||
            errors.contains("failed")) {
            xvfb_.kill();
            xvfb_.waitForFinished(5000);
            continue;
        }
        const QByteArray name = ":" + QByteArray::number(number);
        for (int i = 0; i < 200; ++i) {
            if (Display *d = XOpenDisplay(name.constData())) {
                XCloseDisplay(d);
                name_ = QString::fromLatin1(name);
                return name_;
            }
            QThread::msleep(50);
        }
        return {};
    }
    return {};
}

// Asks the window to close as a window manager would, leaving the decision to its program. True
// means only that the message was sent, so callers must wait for the window to go.
bool request_close(unsigned long id)
{
    Display_ display;
    if (!display.d)
        return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = id;
    ev.xclient.message_type = XInternAtom(display.d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display.d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    Status ok = XSendEvent(display.d, id, False, NoEventMask, &ev);
    XFlush(display.d);
    return ok != 0;
}

} // namespace x11
