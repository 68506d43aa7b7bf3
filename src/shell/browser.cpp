#include "shell/browser.h"

#include "core/trace.h"
#include "platform/platform.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QTimer>
#include <QWebEngineContextMenuData>
#include <QWebEngineView>
#include <cmath>

namespace shell {

namespace {

// The page that stands in for a new window: it sees the address the opener asked for,
// passes it on, and never loads anything.
class NewWindowCatcher : public QWebEnginePage {
public:
    explicit NewWindowCatcher(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent)
    {
        // window.open() without an address never navigates: do not keep the page forever.
        QTimer::singleShot(30000, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool is_main_frame) override
    {
        // deleteLater() takes effect only back in the event loop, so another navigation may still
        // arrive; the flag keeps one request from opening the browser twice. Subframe navigations
        // are refused without being passed on.
        if (is_main_frame && !handled_) {
            handled_ = true;
            open_in_browser(url);
            deleteLater();
        }
        return false;
    }

private:
    bool handled_ = false;
};

const double ZOOM_LEVELS[] = {0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                              1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};

} // namespace

bool open_in_browser(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        core::trace(QStringLiteral("[LAUNCHER] new window refused: ") + text);
        return false;
    }
    core::trace(QStringLiteral("[LAUNCHER] new window opened in the browser: ") + text);
    if (!platform::open_url(text.toStdString())) {
        core::trace(QStringLiteral("[LAUNCHER] browser could not be started for: ") + text);
        return false;
    }
    return true;
}

LauncherPage::LauncherPage(QObject *parent) : QWebEnginePage(parent) {}

QWebEnginePage *LauncherPage::createWindow(WebWindowType)
{
    // The opener is the parent, so a catcher still waiting for its address is destroyed with it.
    return new NewWindowCatcher(profile(), this);
}

double next_zoom(double current, int direction)
{
    // The margin keeps a factor that is a rounding error away from a level from stepping to that
    // same level. From 1.2, up gives 1.25 and down 1.1; at 5.0, up stays at 5.0.
    const double eps = 0.001;
    if (direction > 0) {
        for (double level : ZOOM_LEVELS)
            if (level > current + eps)
                return level;
        return ZOOM_LEVELS[std::size(ZOOM_LEVELS) - 1];
    }
    for (auto it = std::rbegin(ZOOM_LEVELS); it != std::rend(ZOOM_LEVELS); ++it)
        if (*it < current - eps)
            return *it;
    return ZOOM_LEVELS[0];
}

void install_browser_keys(QWebEngineView *view)
{
    auto bind = [view](const QKeySequence &keys, auto action) {
        // The view owns the shortcut, and the window context lets the keys work wherever the focus
        // is in its window.
        auto *shortcut = new QShortcut(keys, view);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, view, action);
    };
    bind(QKeySequence(Qt::ALT | Qt::Key_Left), [view] { view->back(); });
    bind(QKeySequence(Qt::ALT | Qt::Key_Right), [view] { view->forward(); });
    bind(QKeySequence(Qt::Key_F5), [view] { view->reload(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_R), [view] { view->reload(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_0), [view] { view->setZoomFactor(1.0); });
    auto zoom_in = [view] { view->setZoomFactor(next_zoom(view->zoomFactor(), +1)); };
    auto zoom_out = [view] { view->setZoomFactor(next_zoom(view->zoomFactor(), -1)); };
    // Ctrl+= is Ctrl+Plus without Shift on most layouts.
    bind(QKeySequence(Qt::CTRL | Qt::Key_Plus), zoom_in);
    bind(QKeySequence(Qt::CTRL | Qt::Key_Equal), zoom_in);
    bind(QKeySequence(Qt::CTRL | Qt::Key_Minus), zoom_out);
}

QMenu *make_page_menu(QWebEngineView *view)
{
    QWebEnginePage *page = view->page();
    const QWebEngineContextMenuData data = page->contextMenuData();
    auto *menu = new QMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add_page_action = [menu, page](const QString &text, QWebEnginePage::WebAction action) {
        QAction *a = menu->addAction(text, page, [page, action] { page->triggerAction(action); });
        a->setEnabled(page->action(action)->isEnabled());
        return a;
    };
    add_page_action(QStringLiteral("Back"), QWebEnginePage::Back);
    add_page_action(QStringLiteral("Forward"), QWebEnginePage::Forward);
    add_page_action(QStringLiteral("Reload"), QWebEnginePage::Reload);

    const bool editable = data.isValid() && data.isContentEditable();
    const bool selected = data.isValid() && !data.selectedText().isEmpty();
    if (selected || editable) {
        menu->addSeparator();
        add_page_action(QStringLiteral("Copy"), QWebEnginePage::Copy)->setEnabled(selected);
        if (editable)
            add_page_action(QStringLiteral("Paste"), QWebEnginePage::Paste);
    }

    const QUrl link = data.isValid() ? data.linkUrl() : QUrl();
    if (link.isValid() && !link.isEmpty()) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Copy link address"), menu,
                        [link] { QGuiApplication::clipboard()->setText(link.toString(QUrl::FullyEncoded)); });
        menu->addAction(QStringLiteral("Open link in browser"), menu, [link] { open_in_browser(link); });
    }
    return menu;
}

void show_page_menu(QWebEngineView *view, const QPoint &global_pos)
{
    make_page_menu(view)->popup(global_pos);
}

} // namespace shell
