#include "shell/window_p.h"

#include "core/trace.h"
#include "gui_style/window_look.h"
#include "media/converter_window.h"
#include "platform/platform.h"
#include "settings.h"
#include "shell/bring_back.h"
#include "shell/browser.h"
#include "shell/silent_login.h"
#include "shell/web_downloads.h"
#include "shell/window_find.h"
#include "shell/window_recovery.h"
#include "web/api.h"
#include "web/bridge.h"
#include "web/download_script.h"
#include "web/injector.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <utility>

namespace shell {

namespace {

constexpr int MIN_WIDTH = 700;
constexpr int MIN_HEIGHT = 500;
// A tool page's converter opens this long after the services page is asked for.
constexpr int CONVERTER_DELAY_MS = 200;
// How long after the first page has loaded the start counts as over.
constexpr int SETTLE_MS = 3000;

std::atomic<bool> _force_quit{false};
QPointer<MainWindow> _win;
std::optional<QString> _launch_token;
std::function<bool()> _tray_check;

// Tool name -> accept type, in lookup order.
const std::pair<const char *, const char *> CONVERTER_TYPES[] = {
    {"ClipMorph", "video"},
    {"ToneMorph", "audio"},
    {"PixMorph", "photo"},
    {"ClipShrink", "compress"},
};

bool on_gui_thread(const QObject *obj)
{
    return QThread::currentThread() == obj->thread();
}

// The host that marks the site's pages.
QString site_host()
{
    return QUrl(URL()).host();
}

bool _tray_available()
{
    return _tray_check ? _tray_check() : QSystemTrayIcon::isSystemTrayAvailable();
}

bool _on_closing(MainWindow *win)
{
    if (_force_quit.load())
        return true;
    if (!_tray_available()) {
        // Hidden without a tray icon, the window could only be found by a second start.
        core::trace(QStringLiteral("[LAUNCHER] no system tray: the window is minimised instead of hidden"));
        win->showMinimized();
        return false;
    }
    win->hide_window();
    return false;
}

} // namespace

Geometry compute_geometry(int screen_width, int screen_height)
{
    Geometry g;
    g.width = static_cast<int>(screen_width * 0.7);
    g.height = static_cast<int>(screen_height * 0.7);
    g.x = (screen_width - g.width) / 2;
    g.y = (screen_height - g.height) / 2;
    return g;
}

QString URL()
{
    return QString::fromUtf8(settings::SITE_URL);
}

std::optional<QString> _get_converter_type(const QString &url)
{
    for (const auto &[tool, type] : CONVERTER_TYPES)
        if (url.contains(QLatin1String(tool), Qt::CaseSensitive))
            return QString::fromLatin1(type);
    return std::nullopt;
}

namespace detail {

QString start_url(const std::optional<QString> &token)
{
    if (!token)
        return URL();
    // The token goes in exactly as the site gave it, with no encoding of its own.
    return URL() + QStringLiteral("/launcher_auth.php?token=") + *token;
}

QString mask_token(const QString &url)
{
    // Plain text surgery, so that the rest of the URL is shown exactly as it was.
    const int q = url.indexOf(QLatin1Char('?'));
    if (q < 0)
        return url;
    int end = url.indexOf(QLatin1Char('#'), q);
    if (end < 0)
        end = url.size();
    QStringList items = url.mid(q + 1, end - q - 1).split(QLatin1Char('&'));
    bool masked = false;
    for (QString &item : items) {
        if (item.startsWith(QLatin1String("token="))) {
            item = QStringLiteral("token=***");
            masked = true;
        }
    }
    if (!masked)
        return url;
    return url.left(q + 1) + items.join(QLatin1Char('&')) + url.mid(end);
}

void set_tray_check(std::function<bool()> check)
{
    _tray_check = std::move(check);
}

} // namespace detail

MainWindow::MainWindow(LauncherApi *api, QWidget *parent) : MainWindow(std::shared_ptr<LauncherApi>(api), parent) {}

MainWindow::MainWindow(std::shared_ptr<LauncherApi> api, QWidget *parent) : QWebEngineView(parent), api_(std::move(api))
{
    setWindowTitle(TITLE);
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    // Links that ask for a new window go to the user's browser; no second launcher window.
    setPage(new shell::LauncherPage(this));
    shell::install_browser_keys(this);
    find_bar_ = new FindBar(this);
    shell::take_web_downloads(page());
    page()->setBackgroundColor(window_look::BLACK);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, window_look::BLACK);
    setPalette(pal);
    setAutoFillBackground(true);
}

MainWindow::~MainWindow() = default;

void MainWindow::show_window()
{
    if (!on_gui_thread(this)) {
        QMetaObject::invokeMethod(
            this, [this] { show_window(); }, Qt::QueuedConnection);
        return;
    }
    shell::bring_back(this);
}

void MainWindow::hide_window()
{
    if (!on_gui_thread(this)) {
        QMetaObject::invokeMethod(
            this, [this] { hide_window(); }, Qt::QueuedConnection);
        return;
    }
    hide();
}

void MainWindow::destroy_window()
{
    if (!on_gui_thread(this)) {
        QMetaObject::invokeMethod(
            this, [this] { destroy_window(); }, Qt::QueuedConnection);
        return;
    }
    // close() passes through the closing handler; only a close it lets through ends here.
    if (close()) {
        emit destroyed_for_good();
        deleteLater();
    }
}

void MainWindow::evaluate_script(const QString &script)
{
    if (!on_gui_thread(this)) {
        QMetaObject::invokeMethod(
            this, [this, script] { evaluate_script(script); }, Qt::QueuedConnection);
        return;
    }
    page()->runJavaScript(script);
}

void MainWindow::load_url(const QString &url)
{
    if (!on_gui_thread(this)) {
        QMetaObject::invokeMethod(
            this, [this, url] { load_url(url); }, Qt::QueuedConnection);
        return;
    }
    load(QUrl(url));
}

QString MainWindow::current_url() const
{
    if (on_gui_thread(this))
        return url().isEmpty() ? QString() : url().toString(QUrl::FullyEncoded);
    QString result;
    QMetaObject::invokeMethod(
        const_cast<MainWindow *>(this), [this, &result] { result = current_url(); }, Qt::BlockingQueuedConnection);
    return result;
}

void MainWindow::contextMenuEvent(QContextMenuEvent *event)
{
    shell::show_page_menu(this, event->globalPos());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (_on_closing(this))
        event->accept();
    else
        event->ignore();
}

std::pair<int, int> _get_screen_size()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        throw std::runtime_error("no screen to measure");
    const QSize size = screen->size();
    return {size.width(), size.height()};
}

MainWindow *build_window()
{
    const auto [screen_w, screen_h] = _get_screen_size();
    const Geometry g = compute_geometry(screen_w, screen_h);

    auto *api = new LauncherApi;

    _silent_login();

    auto *win = new MainWindow(api);
    win->resize(g.width, g.height);
    win->move(g.x, g.y);
    win->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    bridge::install(win->page(), win->shared_api());
    new PageRecovery(win, site_host(), QUrl(URL() + QStringLiteral("/")));
    _win = win;

    QObject::connect(win->page(), &QWebEnginePage::loadFinished, win, [win](bool) { _on_loaded(win); });
    // The start's work (update run, window, first page) leaves freed memory behind in the
    // allocator; once the first page has settled it goes back to the system.
    QObject::connect(win->page(), &QWebEnginePage::loadFinished, win, [win, first = true](bool) mutable {
        if (std::exchange(first, false))
            QTimer::singleShot(SETTLE_MS, win, [] { platform::release_free_memory(); });
    });
    win->load(QUrl(detail::start_url(_launch_token)));

    // A converter window's saved file joins the page's downloads list.
    QObject::connect(&converter_window::events(), &converter_window::Events::file_saved, win,
                     [win](const QString &name, qint64 size, const QString &path) {
                         win->evaluate_script(injector::download_notice_script(name, size, path));
                     });

    QGuiApplication::setQuitOnLastWindowClosed(false);
    return win;
}

void set_force_quit()
{
    _force_quit.store(true);
}

bool force_quit_set()
{
    return _force_quit.load();
}

void _on_loaded(MainWindow *win)
{
    const QString url = win->current_url();
    core::trace(QStringLiteral("[LAUNCHER] page loaded: ") + detail::mask_token(url));

    if (const auto ctype = _get_converter_type(url)) {
        core::trace(QStringLiteral("[LAUNCHER] intercepting ") + *ctype);
        win->load_url(URL() + QStringLiteral("/ServicesPage.php"));
        _open_converter_soon(win, *ctype);
        return;
    }

    if (!url.isEmpty() && url.contains(site_host()))
        win->evaluate_script(injector::get_injection_js());
}

void _open_converter_soon(QObject *context, const QString &type)
{
    // A timer on the window's loop rather than a thread that only sleeps; gone with the
    // window, as nothing is left to open a converter for then.
    QTimer::singleShot(CONVERTER_DELAY_MS, context, [type] {
        try {
            converter_window::open_converter(type);
        } catch (...) {
            // A converter that fails to open leaves the main window alone.
        }
    });
}

MainWindow *main_window()
{
    return _win.data();
}

std::optional<QString> launch_token()
{
    return _launch_token;
}

void set_launch_token(const QString &token)
{
    _launch_token = token;
}

} // namespace shell
