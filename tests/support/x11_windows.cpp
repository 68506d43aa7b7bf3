#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11 {

namespace {

struct Display_ {
    Display *d = XOpenDisplay(nullptr);
    ~Display_()
    {
        if (d)
            XCloseDisplay(d);
    }
};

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

long read_pid(Display *d, Window w)
{
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (count == 1)
            pid = static_cast<long>(*reinterpret_cast<unsigned long *>(data));
        XFree(data);
    }
    return pid;
}

} // namespace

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
