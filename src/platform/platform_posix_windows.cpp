// Linux side of the seam: finding windows of the desktop by their titles, over X11.
// With a window manager the managed clients are listed in _NET_CLIENT_LIST; a bare X
// server (Xvfb without one) has no such list, so the root window's mapped children stand in.
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <poll.h>

#ifdef V5_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace platform {

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool holds_all(const std::string &title, const std::vector<std::string> &words)
{
    const std::string t = lower(title);
    for (const auto &w : words)
        if (t.find(lower(w)) == std::string::npos)
            return false;
    return true;
}

#ifdef V5_HAVE_X11

struct Found {
    unsigned long window = 0;
    std::string title;
};

std::string window_title(Display *dpy, Window w)
{
    // _NET_WM_NAME (UTF-8) first; the older WM_NAME otherwise.
    Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type == utf8 && format == 8)
            title.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
    }
    if (title.empty()) {
        char *name = nullptr;
        if (XFetchName(dpy, w, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    // Windows reads at most 511 characters of a title; keep the same bound.
    if (title.size() > 511)
        title.resize(511);
    return title;
}

bool is_viewable(Display *dpy, Window w)
{
    XWindowAttributes attrs;
    return XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable;
}

std::vector<Window> top_level_windows(Display *dpy)
{
    std::vector<Window> result;
    Window root = DefaultRootWindow(dpy);
    Atom client_list = XInternAtom(dpy, "_NET_CLIENT_LIST", True);
    if (client_list != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(dpy, root, client_list, 0, 65536, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            if (type == XA_WINDOW && format == 32) {
                const auto *ids = reinterpret_cast<const unsigned long *>(data);
                result.assign(ids, ids + count);
            }
            XFree(data);
            if (!result.empty())
                return result;
        }
    }
    Window root_ret = 0, parent_ret = 0;
    Window *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, root, &root_ret, &parent_ret, &children, &n) && children) {
        result.assign(children, children + n);
        XFree(children);
    }
    return result;
}

// Visible top-level windows whose title holds every word, in the order the server lists them.
std::vector<Found> find_windows(Display *dpy, const std::vector<std::string> &words, bool first_only)
{
    std::vector<Found> found;
    for (Window w : top_level_windows(dpy)) {
        if (!is_viewable(dpy, w))
            continue;
        std::string title = window_title(dpy, w);
        if (title.empty() || !holds_all(title, words))
            continue;
        found.push_back({w, title});
        if (first_only)
            break;
    }
    return found;
}

// Errors about windows that vanish while we look at them are expected; ignore them.
int ignore_x_errors(Display *, XErrorEvent *)
{
    return 0;
}

struct Connection {
    Display *dpy = nullptr;
    int (*old_handler)(Display *, XErrorEvent *) = nullptr;
    Connection()
    {
        const char *name = std::getenv("DISPLAY");
        if (!name || !*name)
            return;
        dpy = XOpenDisplay(nullptr);
        if (dpy)
            old_handler = XSetErrorHandler(ignore_x_errors);
    }
    ~Connection()
    {
        if (dpy) {
            XSync(dpy, False);
            XSetErrorHandler(old_handler);
            XCloseDisplay(dpy);
        }
    }
};

#endif

} // namespace

std::vector<std::string> visible_window_titles_with(const std::vector<std::string> &words)
{
    std::vector<std::string> titles;
#ifdef V5_HAVE_X11
    Connection conn;
    if (!conn.dpy)
        return titles;
    for (const auto &f : find_windows(conn.dpy, words, false))
        titles.push_back(f.title);
#else
    (void)words;
#endif
    return titles;
}

bool bring_first_window_with(const std::vector<std::string> &words)
{
#ifdef V5_HAVE_X11
    Connection conn;
    if (!conn.dpy)
        return false;
    const auto found = find_windows(conn.dpy, words, true);
    if (found.empty())
        return false;
    Window w = found.front().window;
    Window root = DefaultRootWindow(conn.dpy);
    // Restore and raise the window, then ask a window manager (if any) to activate it.
    XMapRaised(conn.dpy, w);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(conn.dpy, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1; // request from an application
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(conn.dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(conn.dpy);
    return true;
#else
    (void)words;
    return false;
#endif
}

bool keep_clipboard_after_exit(const std::string &utf8_text, int timeout_ms)
{
    (void)utf8_text; // the owner (Qt) hands out its own copy to the manager
#ifdef V5_HAVE_X11
    Connection conn;
    if (!conn.dpy)
        return false;
    Display *dpy = conn.dpy;
    const Atom manager = XInternAtom(dpy, "CLIPBOARD_MANAGER", False);
    if (XGetSelectionOwner(dpy, manager) == None)
        return false; // nobody to hand it to: X11 drops it with its owner
    const Atom save_targets = XInternAtom(dpy, "SAVE_TARGETS", False);
    const Atom property = XInternAtom(dpy, "V5_SAVE_TARGETS", False);
    // The requestor must live until the manager answers: a manager drops a save whose
    // requestor window goes away.
    Window requestor = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    // No list of targets on the property: the manager saves every target the owner offers.
    XDeleteProperty(dpy, requestor, property);
    XConvertSelection(dpy, manager, save_targets, property, requestor, CurrentTime);
    XFlush(dpy);

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    bool saved = false, answered = false;
    while (!answered) {
        while (XPending(dpy) && !answered) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == SelectionNotify && ev.xselection.requestor == requestor &&
                ev.xselection.selection == manager) {
                answered = true;
                saved = ev.xselection.property != None;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (answered || left <= 0)
            break;
        pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&pfd, 1, static_cast<int>(left));
    }
    XDestroyWindow(dpy, requestor);
    return saved;
#else
    (void)timeout_ms;
    return false;
#endif
}

} // namespace platform
