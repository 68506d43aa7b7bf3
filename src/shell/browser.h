// What a desktop browser window does beyond showing pages: links that ask for a new
// window go to the user's own browser, and the usual keys for history, reload and zoom.
#pragma once

#include <QUrl>
#include <QWebEnginePage>

class QMenu;
class QPoint;
class QWebEngineView;

namespace shell {

// Hands an address that a page wanted in a new window to the user's default browser.
// http and https only; anything else is refused with a trace line. True when handed over.
bool open_in_browser(const QUrl &url);

// The main window's page: a request for a new window never opens a launcher window.
class LauncherPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit LauncherPage(QObject *parent = nullptr);

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;
};

// Zoom levels the keys step through, as desktop browsers have them.
double next_zoom(double current, int direction);

// Alt+Left/Right, F5 and Ctrl+R, Ctrl+0, Ctrl+Plus and Ctrl+Minus on `view`'s window.
void install_browser_keys(QWebEngineView *view);

// The page's context menu for what was clicked last (the page's context menu data): Back,
// Forward, Reload; Copy over a selection, Paste in a text field; Copy link address and
// Open link in browser over a link. Nothing that shows the page's source or saves it.
// The menu deletes itself once closed.
QMenu *make_page_menu(QWebEngineView *view);
void show_page_menu(QWebEngineView *view, const QPoint &global_pos);

} // namespace shell
