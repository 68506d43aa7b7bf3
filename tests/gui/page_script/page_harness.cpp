#include "page_harness.h"

#include "core/paths.h"
#include "test_env.h"
#include "web/bridge.h"
#include "web/injector.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <httplib.h>
#include <thread>
#include <unistd.h>

namespace pagetest {

struct PageServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex lock;
    std::map<std::string, std::string> pages;
    std::vector<Seen> seen;
};

PageServer::PageServer() : d_(std::make_unique<State>())
{
    // Takes the lock itself and lets it go on return; the GET handler locks only afterwards,
    // because std::mutex is not recursive. The file check runs before an answer is sent, so it
    // shows the state at arrival.
    auto record = [this](const httplib::Request &req) {
        Seen s{req.method, req.path, req.body, QFileInfo::exists(core::credentials_file())};
        std::lock_guard<std::mutex> g(d_->lock);
        d_->seen.push_back(s);
    };
    d_->server.Get(".*", [this, record](const httplib::Request &req, httplib::Response &res) {
        record(req);
        std::lock_guard<std::mutex> g(d_->lock);
        auto it = d_->pages.find(req.path);
        if (it == d_->pages.end()) {
            res.status = 404;
            res.set_content("<!doctype html><html><body>not found</body></html>", "text/html");
            return;
        }
        res.set_content(it->second, "text/html; charset=utf-8");
    });
    d_->server.Post(".*", [record](const httplib::Request &req, httplib::Response &res) {
        record(req);
        res.set_content("<!doctype html><html><body><p id=\"posted\">posted</p></body></html>",
                        "text/html; charset=utf-8");
    });
    // One request per connection, so that stopping never waits on an idle keep-alive.
    d_->server.set_keep_alive_max_count(1);
    d_->port = d_->server.bind_to_any_port("127.0.0.1");
    // The port is bound before the thread starts, so port() needs no lock. The wait below keeps
    // the first request and stop() from meeting a server that is not listening yet.
    d_->thread = std::thread([this] { d_->server.listen_after_bind(); });
    testenv::wait_until([this] { return d_->server.is_running(); }, std::chrono::seconds(5));
}

PageServer::~PageServer()
{
    d_->server.stop();
    if (d_->thread.joinable())
        d_->thread.join();
}

void PageServer::page(const std::string &path, const std::string &html)
{
    std::lock_guard<std::mutex> g(d_->lock);
    d_->pages[path] = html;
}

int PageServer::port() const
{
    return d_->port;
}

QString PageServer::url(const QString &path, const QString &host) const
{
    return QStringLiteral("http://%1:%2%3").arg(host).arg(d_->port).arg(path);
}

std::vector<Seen> PageServer::requests(const std::string &path) const
{
    std::lock_guard<std::mutex> g(d_->lock);
    std::vector<Seen> out;
    for (const auto &s : d_->seen)
        if (s.path == path)
            out.push_back(s);
    return out;
}

CapturedStdout::CapturedStdout()
{
    path_ = (testenv::home() + "/captured-stdout.txt").toStdString();
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

CapturedStdout::~CapturedStdout()
{
    // Flush while the descriptor still leads to the file; text left in the buffer would otherwise
    // come out on the restored output.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

QString CapturedStdout::text()
{
    std::fflush(stdout);
    return QString::fromUtf8(testenv::read_file(QString::fromStdString(path_)));
}

QString site_of(const PageServer &server)
{
    return server.url();
}

Browser::Browser(const QString &site, Routing routing, bool bridge)
{
    api_ = new LauncherApi;
    win_ = new shell::MainWindow(api_);
    page_ = new ConsolePage(win_);
    page_->setBackgroundColor(Qt::black);
    win_->setPage(page_);
    if (bridge)
        bridge::install(page_, win_->shared_api(), site);
    // Failed loads count too. The count goes up only after the page script was handed over, so a
    // waiting load() does not return ahead of it.
    QObject::connect(page_, &QWebEnginePage::loadFinished, win_, [this, routing, site](bool) {
        if (routing == Routing::window_module)
            shell::_on_loaded(win_);
        else if (routing == Routing::site_script)
            win_->evaluate_script(injector::get_injection_js(site));
        ++loads_;
    });
    win_->resize(1200, 800);
    win_->show();
}

void Browser::destroy_window()
{
    delete win_.data();
    win_ = nullptr;
    page_ = nullptr;
    api_ = nullptr;
}

Browser::~Browser()
{
    delete win_.data();
}

bool Browser::load(const QString &url)
{
    const int before = loads_;
    win_->load(QUrl(url));
    return testenv::wait_until([&] { return loads_ > before; }) && eval("1").toInt() == 1;
}

bool Browser::wait_loaded()
{
    // Only a finish after this point counts, so call this straight after the click.
    const int before = loads_;
    return testenv::wait_until([&] { return loads_ > before; });
}

QVariant Browser::eval(const QString &js)
{
    QVariant result;
    bool done = false;
    page_->runJavaScript(js, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    testenv::wait_until([&] { return done; });
    return result;
}

QJsonValue Browser::settle(const QString &expr)
{
    // The expression runs inside then(), so a value, a promise and a thrown error all settle the
    // same way. undefined is stored as null because JSON.stringify drops undefined members, and a
    // missing v means a rejection below. An expression giving 5 is stored as {"v":5} and returned
    // as 5.
    eval(QStringLiteral(
             "window.__t_settled = undefined;"
             "Promise.resolve().then(function () { return (%1); }).then("
             "  function (v) { window.__t_settled = JSON.stringify({ v: v === undefined ? null : v }); },"
             "  function (e) { window.__t_settled = JSON.stringify({ rejected: String(e && e.message || e) }); });"
             "true")
             .arg(expr));
    if (!wait_js(QStringLiteral("window.__t_settled !== undefined")))
        return QJsonValue(QStringLiteral("<never settled>"));
    const QJsonObject o = QJsonDocument::fromJson(eval("window.__t_settled").toString().toUtf8()).object();
    return o.contains(QStringLiteral("v")) ? o.value(QStringLiteral("v")) : QJsonValue(o);
}

bool Browser::wait_js(const QString &expr, int timeout_ms)
{
    // The !! turns an element into a plain boolean that can cross to C++. An expression that
    // throws gives an invalid value, which counts as false and is tried again.
    return testenv::wait_until([&] { return eval(QStringLiteral("!!(%1)").arg(expr)).toBool(); },
                               std::chrono::milliseconds(timeout_ms));
}

} // namespace pagetest
