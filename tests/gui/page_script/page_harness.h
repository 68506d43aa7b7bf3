// Helpers for page tests: a small in-process HTTP server for test pages, and the main
// window (real web view, real routing, real bridge) pointed at it.
#pragma once

#include "shell/window.h"
#include "web/api.h"

#include <QJsonValue>
#include <QPointer>
#include <QStringList>
#include <QWebEnginePage>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pagetest {

// What the server saw of one request.
struct Seen {
    std::string method;
    std::string path;
    std::string body;
    bool credentials_file_existed = false; // at the moment the request arrived
};

// Serves pages from memory on 127.0.0.1; records every request. POSTs get a small page.
class PageServer {
public:
    PageServer();
    ~PageServer();
    PageServer(const PageServer &) = delete;
    PageServer &operator=(const PageServer &) = delete;

    void page(const std::string &path, const std::string &html);
    int port() const;
    // http://<host>:<port><path>; the host is 127.0.0.1 unless given.
    QString url(const QString &path = QString(), const QString &host = QStringLiteral("127.0.0.1")) const;
    std::vector<Seen> requests(const std::string &path) const;

private:
    struct State;
    std::unique_ptr<State> d_;
};

// A page that keeps its console lines.
class ConsolePage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;
    QStringList lines() const { return lines_; }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int, const QString &) override
    {
        lines_ << message;
    }

private:
    QStringList lines_;
};

enum class Routing {
    window_module, // shell::_on_loaded, as the launcher does (built-in site URL in the script)
    site_script,   // the page script for `site` after every load (its home target is `site`)
    none,          // no page script
};

// The main window on a page of its own, with the bridge for `site` (or none).
class Browser {
public:
    explicit Browser(const QString &site, Routing routing = Routing::window_module, bool bridge = true);
    ~Browser();

    shell::MainWindow *win() { return win_; }
    ConsolePage *page() { return page_; }
    LauncherApi *api() { return api_; }

    // Loads and waits for the load to finish (and its page script to have been evaluated).
    bool load(const QString &url);
    // Waits for the next finished load (after a click that navigates).
    bool wait_loaded();
    QVariant eval(const QString &js);
    // Evaluates an expression that may give a promise; the settled value as JSON, or an
    // object {"rejected": message}.
    QJsonValue settle(const QString &expr);
    // Waits until the expression is truthy in the page.
    bool wait_js(const QString &expr, int timeout_ms = 20000);
    // Destroys the main window now, as the tray's Quit does; win(), page() and api() are
    // null afterwards.
    void destroy_window();

private:
    QPointer<shell::MainWindow> win_; // the window may be destroyed through its own operations
    ConsolePage *page_ = nullptr;
    LauncherApi *api_ = nullptr;
    int loads_ = 0;
};

// Sends the process's standard output (where trace lines go) to a file the test reads.
class CapturedStdout {
public:
    CapturedStdout();
    ~CapturedStdout();
    QString text();

private:
    std::string path_;
    int saved_ = -1;
};

// The base URL of the server for the bridge and the page script.
QString site_of(const PageServer &server);

} // namespace pagetest
