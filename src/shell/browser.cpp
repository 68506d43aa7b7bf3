#include "shell/browser.h"

#include "core/trace.h"
#include "platform/platform.h"

#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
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

} // namespace shell
