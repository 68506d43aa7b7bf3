#include "web/bridge.h"

#include "settings.h"
#include "web/api.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <memory>
#include <optional>

namespace bridge {

namespace {

// Same scheme, host and port; a port left out counts as the scheme's own.
bool same_origin(const QUrl &a, const QUrl &b)
{
    auto port = [](const QUrl &u) {
        const QString scheme = u.scheme().toLower();
        return u.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    };
    return a.isValid() && b.isValid() && a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

// Workers for host calls, and the object their answers are posted to. Operations may block
// for minutes (ffmpeg), and a call must never wait behind one: each call starts at once, on
// an idle thread of the pool or a new one (tryStart), never in the pool's queue. The limit
// is far above the calls a page has in flight; a call past it fails at once rather than
// waits. Idle threads stay a while for the next call, as the media jobs' pool does: a woken
// thread runs at once, where a new one begins behind every thread that is ready to run.
//
// Both live for the whole process and are never destroyed: calls may outlive any window (the
// tray's Quit), and the launcher leaves without waiting for them. The post target lives on
// the GUI thread, so a worker posts to an object that is always there, and the answer is
// given on the GUI thread.
class CallPool {
public:
    // First used from the GUI thread, where the host objects are.
    static CallPool &instance()
    {
        static CallPool *const pool = new CallPool;
        return *pool;
    }

    QThreadPool threads;
    QObject answers; // context of the posted answers
private:
    static constexpr int MAX_CALL_THREADS = 256;
    static constexpr int IDLE_THREAD_MS = 30000;

    CallPool()
    {
        threads.setMaxThreadCount(MAX_CALL_THREADS);
        threads.setExpiryTimeout(IDLE_THREAD_MS);
    }
};

// One call as the page's script hands it over: {"id": text, "name": text, "args": [...]}.
struct Request {
    QString id;
    QString name;
    QVariantList args;
};

// Empty for text that is no JSON object or has no text id: nothing could take its answer.
// A name that is no text names no operation; arguments that are no list are none.
std::optional<Request> parse_request(const QString &text)
{
    const QJsonObject call = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonValue id = call.value(QLatin1String("id"));
    if (!id.isString())
        return std::nullopt;
    return Request{id.toString(), call.value(QLatin1String("name")).toString(),
                   call.value(QLatin1String("args")).toArray().toVariantList()};
}

// A call's answer as the page reads it, composed by the host so that the relay and the page
// handle it as one text: {"id", "ok": true, "value": result} or {"id", "ok": false, "error"}.
QString answer_text(const QString &id, bool ok, const QJsonValue &value_or_error)
{
    const QJsonObject answer{{QStringLiteral("id"), id},
                             {QStringLiteral("ok"), ok},
                             {ok ? QStringLiteral("value") : QStringLiteral("error"), value_or_error}};
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

// The object the relay reaches over the channel. It lives on the GUI thread; calls run on
// the call pool and their answers come back to the GUI thread as `answered`.
//
// The relay hands a call over by writing its text to `request`. The channel sends a
// property write without asking for a reply, where a method call gets an empty reply of
// its own ahead of the answer: so a call costs one message each way, as a bare round trip
// does. Reading `request` gives nothing back. Its notify signal is never emitted; it is
// declared because the channel warns, on every page load, of a property that has none and
// is not constant (a written property cannot be).
class HostObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString request READ request WRITE set_request NOTIFY request_changed)
public:
    HostObject(QWebEnginePage *page, std::shared_ptr<LauncherApi> api, const QUrl &site)
        : QObject(page), page_(page), api_(std::move(api)), site_(site)
    {
    }

    QString request() const { return {}; }

    // Written by the relay with the page's text for one call (see parse_request). The text is
    // read on the worker: the GUI thread carries every call's request and answer.
    void set_request(const QString &text)
    {
        // The page may have navigated anywhere since its script was injected.
        if (!page_ || !same_origin(page_->url(), site_)) {
            if (const std::optional<Request> r = parse_request(text))
                emit answered(answer_text(r->id, false, QStringLiteral("refused: this page may not call the host")));
            return;
        }
        QPointer<HostObject> self(this);
        // The call shares the host object: when the window goes (the tray's Quit) while it
        // runs, the object lives on until the call has returned.
        auto job = [self, api = api_, text]() mutable {
            const std::optional<Request> r = parse_request(text);
            if (!r)
                return; // nothing could take an answer to it
            QString answer;
            try {
                answer = answer_text(r->id, true, QJsonValue::fromVariant(api->call(r->name, r->args)));
            } catch (const std::exception &e) {
                answer = answer_text(r->id, false, QString::fromUtf8(e.what()));
            } catch (...) {
                answer = answer_text(r->id, false, QStringLiteral("the operation failed"));
            }
            api.reset(); // the last holder may be this thread: let go before answering
            // The guard drops answers for a page that is gone.
            QMetaObject::invokeMethod(
                &CallPool::instance().answers,
                [self, answer] {
                    if (self)
                        emit self->answered(answer);
                },
                Qt::QueuedConnection);
        };
        if (!CallPool::instance().threads.tryStart(std::move(job))) {
            if (const std::optional<Request> r = parse_request(text))
                emit answered(answer_text(r->id, false, QStringLiteral("no worker could be started for the call")));
        }
    }

signals:
    // `answer`: see answer_text.
    void answered(const QString &answer);
    void request_changed();

private:
    QPointer<QWebEnginePage> page_;
    std::shared_ptr<LauncherApi> api_;
    QUrl site_;
};

QString user_script_header(const QUrl &site)
{
    // The glob is matched against the canonical URL, where a scheme's own port is left out.
    const QString origin = site.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                         QUrl::RemoveUserInfo | QUrl::StripTrailingSlash)
                               .toString(QUrl::FullyEncoded);
    return QStringLiteral("// ==UserScript==\n// @include %1/*\n// ==/UserScript==\n").arg(origin);
}

QString webchannel_js()
{
    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("qwebchannel.js is missing from the Qt WebChannel library");
    return QString::fromUtf8(f.readAll());
}

// Isolated world: takes calls from the page, hands them to the host, hands answers back.
// A call's text goes to the host as the page gave it; the host reads it. Calls that come
// before the channel is up wait in a queue.
const char *const RELAY_JS = R"JS(
(function () {
  var queue = [], host = null;
  document.addEventListener('v5-host-call', function (e) {
    var text = e.detail; // read once: each read from this world copies it across
    if (typeof text !== 'string') return;
    if (host) host.request = text; else queue.push(text);
  });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.v5_host;
    host.answered.connect(function (answer) {
      document.dispatchEvent(new CustomEvent('v5-host-answer', { detail: answer }));
    });
    queue.splice(0).forEach(function (text) { host.request = text; });
  });
})();
)JS";

// Page world: window.__v5_host with one Promise-returning method per operation. Call ids
// carry a per-document prefix so that a late answer meant for an earlier document of the
// same page can never settle a call of this one.
const char *const HOST_JS = R"JS(
(function () {
  if (window.__v5_host) return;
  var names = %1;
  var prefix = Math.random().toString(36).slice(2) + Date.now().toString(36) + ':';
  var next = 0, pending = {};
  document.addEventListener('v5-host-answer', function (e) {
    var d;
    try { d = JSON.parse(e.detail); } catch (x) { return; }
    if (!d || !Object.prototype.hasOwnProperty.call(pending, d.id)) return;
    var p = pending[d.id];
    delete pending[d.id];
    if (!d.ok) { p.reject(new Error(String(d.error))); return; }
    p.resolve(d.value === undefined ? null : d.value);
  });
  var host = {};
  names.forEach(function (name) {
    host[name] = function () {
      var args = Array.prototype.slice.call(arguments);
      return new Promise(function (resolve, reject) {
        var id = prefix + (++next);
        var detail = JSON.stringify({ id: id, name: name, args: args });
        pending[id] = { resolve: resolve, reject: reject };
        document.dispatchEvent(new CustomEvent('v5-host-call', { detail: detail }));
      });
    };
  });
  Object.defineProperty(window, '__v5_host', { value: Object.freeze(host), enumerable: false });
})();
)JS";

QWebEngineScript make_script(const QString &name, const QString &source, quint32 world)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

void install(QWebEnginePage *page, std::shared_ptr<LauncherApi> api)
{
    install(page, std::move(api), QString::fromUtf8(settings::SITE_URL));
}

void install(QWebEnginePage *page, std::shared_ptr<LauncherApi> api, const QString &base_url)
{
    const QUrl site(base_url);
    auto *host = new HostObject(page, std::move(api), site);
    auto *channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("v5_host"), host);
    // The isolated world: page scripts of any host never see the channel's transport.
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);

    const QString header = user_script_header(site);
    const QJsonArray names = QJsonArray::fromStringList(LauncherApi::operation_names());
    const QString names_js = QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact));

    page->scripts().insert(make_script(QStringLiteral("v5-bridge-relay"),
                                       header + webchannel_js() + QString::fromUtf8(RELAY_JS),
                                       QWebEngineScript::ApplicationWorld));
    page->scripts().insert(make_script(QStringLiteral("v5-bridge-host"),
                                       header + QString::fromUtf8(HOST_JS).arg(names_js), QWebEngineScript::MainWorld));
}

} // namespace bridge

#include "bridge.moc"
