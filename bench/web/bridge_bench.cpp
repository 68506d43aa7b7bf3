// Host call latency against a bare QWebChannel round trip in the same page.
//
// The main window as start-up builds it (its page, the host bridge on the real LauncherApi,
// page script after each load) shows the development site's home page. A bench-only object
// is registered on the bridge's own channel (the same channel, not a second one: a page has
// one), and a bench script in the isolated world calls it on the relay's transport, so the
// bare round trip (invoke, response) travels the same way as the host calls. Each run takes
// its samples in short blocks, ten of one kind, then ten of the other, in turn: both see the
// same load on the machine (a whole run of one kind after a whole run of the other gave each
// whatever load came in its turn), and within a block each kind runs after itself, as before
// (a bare trip right after a host call was slower than one after a bare trip):
//   bare:   `v5_bench.echo(i)` from the isolated world;
//   bridge: `window.__v5_host.check_ffmpeg()` from the page's world.
// Times are the page's performance.now() from the call to the settled answer. Two more rows
// split a host call's time: the host object called on the transport from the isolated world
// (no page script), and an event from the page's world to the isolated one and back (what
// the relay adds on the way there and back, without the channel). A third kind of sample in
// the blocks is the bare trip made from the page's world: a promise there, an event to the
// isolated world, the same echo on the transport, an event back, and the await, as a host
// call goes but with no host object and no qwebchannel.js. It is what the two worlds alone
// add to a bare trip.
//
// Usage: bridge_bench <site base URL> [samples per run] [runs] [settle ms]
// Prints, one per line: bare_p50_ms, bridge_p50_ms, bridge_p95_ms, relayed_bare_p50_ms
// (medians over runs).
#include "shell/window.h"
#include "web/api.h"
#include "web/bridge.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

class BenchObject : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE int echo(int value) { return value; }
    Q_INVOKABLE void report(const QString &json) { emit reported(json); }
signals:
    void reported(const QString &json);
};

// Isolated world, after the relay is up: bare round trips on request from the page's world.
// They go straight onto the relay's transport in the channel's own message form (invoke,
// then the response with the same id), and the relay's message handler is set aside only
// while they run, so the host calls are timed with the transport exactly as the relay has it.
// With detail "host:<n>" the same runner calls the host object itself on the transport
// (the call's text written to its `request`, answered by its `answered` signal), without the
// relay and the page's world: a diagnostic that splits a host call's time between the host
// and the page script.
const char *const BARE_JS = R"JS(
(function () {
  var transport = qt.webChannelTransport, ECHO = %1, REPORT = %2, REQUEST = %3;
  function invoke(object, method, args, id) {
    transport.send(JSON.stringify({ type: 6, object: object, method: method, args: args, id: id }));
  }
  document.addEventListener('v5-bench-bare', function (e) {
    var host = e.detail.indexOf('host:') === 0;
    var n = Number(e.detail.replace('host:', '')), t = [], i = 0, a = 0, relay = transport.onmessage;
    function next() {
      if (i === n) {
        transport.onmessage = relay;
        document.dispatchEvent(new CustomEvent('v5-bench-bare-done', { detail: JSON.stringify(t) }));
        return;
      }
      a = performance.now();
      if (host)
        transport.send(JSON.stringify({ type: 9, object: 'v5_host', property: REQUEST,
          value: JSON.stringify({ id: 'bench-' + i, name: 'check_ffmpeg', args: [] }) }));
      else invoke('v5_bench', ECHO, [i], 'bench-' + i);
    }
    transport.onmessage = function (m) {
      var d = typeof m.data === 'string' ? JSON.parse(m.data) : m.data;
      var mine = host ? d.type === 1 && d.args && JSON.parse(d.args[0]).id === 'bench-' + i : d.id === 'bench-' + i;
      if (!mine) {
        relay(m);
        return;
      }
      t.push(performance.now() - a);
      if (!host && d.data !== i) throw new Error('echo answered ' + d.data + ' to ' + i);
      i++;
      next();
    };
    next();
  });
  // One bare trip for the page's world, answered with an event.
  document.addEventListener('v5-bench-relayed', function (e) {
    var value = Number(e.detail), id = 'relayed-' + value, relay = transport.onmessage;
    transport.onmessage = function (m) {
      var d = typeof m.data === 'string' ? JSON.parse(m.data) : m.data;
      if (d.id !== id) {
        relay(m);
        return;
      }
      transport.onmessage = relay;
      document.dispatchEvent(new CustomEvent('v5-bench-relayed-done', { detail: JSON.stringify(d.data) }));
    };
    invoke('v5_bench', ECHO, [value], id);
  });
  // The page's world and this one: an event each way, as a host call's text and answer go.
  document.addEventListener('v5-bench-ping', function (e) {
    var text = e.detail;
    document.dispatchEvent(new CustomEvent('v5-bench-pong', { detail: text }));
  });
  document.addEventListener('v5-bench-report', function (e) {
    invoke('v5_bench', REPORT, [String(e.detail)], 'bench-report');
  });
})();
true
)JS";

// Page world: the runs, then the report through the isolated world.
const char *const DRIVER_JS = R"JS(
(async function () {
  var N = %1, RUNS = %2, BLOCK = 10;
  function bare(n) {
    return new Promise(function (res) {
      document.addEventListener('v5-bench-bare-done', function h(e) {
        document.removeEventListener('v5-bench-bare-done', h);
        res(JSON.parse(e.detail));
      });
      document.dispatchEvent(new CustomEvent('v5-bench-bare', { detail: String(n) }));
    });
  }
  async function bridge() {
    var a = performance.now();
    var r = await window.__v5_host.check_ffmpeg();
    var t = performance.now() - a;
    if (typeof r !== 'boolean') throw new Error('check_ffmpeg gave ' + JSON.stringify(r));
    return t;
  }
  var settle = null;
  document.addEventListener('v5-bench-relayed-done', function (e) {
    var s = settle;
    settle = null;
    s(JSON.parse(e.detail));
  });
  async function relayed(i) {
    var a = performance.now();
    var r = await new Promise(function (res) {
      settle = res;
      document.dispatchEvent(new CustomEvent('v5-bench-relayed', { detail: String(i) }));
    });
    var t = performance.now() - a;
    if (r !== i) throw new Error('the relayed echo answered ' + r + ' to ' + i);
    return t;
  }
  function crossing(n) {
    var t = [], a = 0, text = JSON.stringify({ id: 'x:1', name: 'check_ffmpeg', args: [] });
    function pong() { t.push(performance.now() - a); }
    document.addEventListener('v5-bench-pong', pong);
    for (var i = 0; i < n; i++) {
      a = performance.now();
      document.dispatchEvent(new CustomEvent('v5-bench-ping', { detail: text }));
    }
    document.removeEventListener('v5-bench-pong', pong);
    return t;
  }
  async function paired(n) {
    var run = { bare: [], bridge: [], relayed: [] };
    for (var i = 0; i < n; i += BLOCK) {
      var m = Math.min(BLOCK, n - i);
      run.bare = run.bare.concat(await bare(m));
      for (var j = 0; j < m; j++) run.bridge.push(await bridge());
      for (var k = 0; k < m; k++) run.relayed.push(await relayed(k));
    }
    return run;
  }
  var out = { runs: [] };
  try {
    await paired(20);
    for (var r = 0; r < RUNS; r++) {
      var run = await paired(N);
      run.host = await bare('host:' + N);
      run.crossing = crossing(N);
      out.runs.push(run);
    }
  } catch (x) {
    out.error = String(x);
  }
  document.dispatchEvent(new CustomEvent('v5-bench-report', { detail: JSON.stringify(out) }));
})();
)JS";

double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5));
    return v[i];
}

double median(std::vector<double> v)
{
    return quantile(std::move(v), 0.5);
}

std::vector<double> numbers(const QJsonValue &list)
{
    std::vector<double> v;
    for (const QJsonValue &x : list.toArray())
        v.push_back(x.toDouble());
    return v;
}

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bridge_bench: %s\n", qPrintable(what));
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2)
        fail("usage: bridge_bench <site base URL> [samples] [runs] [settle ms]");
    const QString base = QString::fromLocal8Bit(argv[1]);
    const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    const int settle_ms = argc > 4 ? std::atoi(argv[4]) : 9000;
    if (samples < 1 || runs < 1)
        fail("samples and runs must be positive");

    auto api = std::make_shared<LauncherApi>();
    auto *win = new shell::MainWindow(api);
    const shell::Geometry g = shell::compute_geometry(1920, 1080);
    win->resize(g.width, g.height);
    QWebEnginePage *page = win->page();

    bridge::install(page, api, base);
    BenchObject bench;
    page->webChannel()->registerObject(QStringLiteral("v5_bench"), &bench);

    QObject::connect(&bench, &BenchObject::reported, &app, [&](const QString &json) {
        const QJsonObject out = QJsonDocument::fromJson(json.toUtf8()).object();
        if (out.contains(QStringLiteral("error")))
            fail(QStringLiteral("in the page: ") + out.value(QStringLiteral("error")).toString());
        std::vector<double> bare_p50, bridge_p50, bridge_p95, relayed_p50;
        for (const QJsonValue &run : out.value(QStringLiteral("runs")).toArray()) {
            const auto bare = numbers(run.toObject().value(QStringLiteral("bare")));
            const auto host = numbers(run.toObject().value(QStringLiteral("bridge")));
            const auto direct = numbers(run.toObject().value(QStringLiteral("host")));
            const auto crossing = numbers(run.toObject().value(QStringLiteral("crossing")));
            const auto relayed = numbers(run.toObject().value(QStringLiteral("relayed")));
            bare_p50.push_back(median(bare));
            bridge_p50.push_back(median(host));
            bridge_p95.push_back(quantile(host, 0.95));
            relayed_p50.push_back(median(relayed));
            std::fprintf(stderr,
                         "run: bare p50 %.3f ms p95 %.3f ms | host call p50 %.3f ms p95 %.3f ms max %.3f ms"
                         " | host object alone p50 %.3f ms p95 %.3f ms | between the worlds p50 %.3f ms"
                         " | bare trip from the page's world p50 %.3f ms\n",
                         bare_p50.back(), quantile(bare, 0.95), bridge_p50.back(), bridge_p95.back(),
                         quantile(host, 1.0), median(direct), quantile(direct, 0.95), median(crossing),
                         relayed_p50.back());
        }
        std::printf("bare_p50_ms %.4f\nbridge_p50_ms %.4f\nbridge_p95_ms %.4f\nrelayed_bare_p50_ms %.4f\n",
                    median(bare_p50), median(bridge_p50), median(bridge_p95), median(relayed_p50));
        std::fflush(nullptr);
        std::_Exit(0);
    });

    bool started = false;
    QObject::connect(page, &QWebEnginePage::loadFinished, win, [&, win](bool ok) {
        shell::_on_loaded(win);
        if (started)
            return;
        if (!ok)
            fail("the home page did not load");
        started = true;
        // The first page's splash runs for a while; measure on the settled page.
        QTimer::singleShot(settle_ms, win, [&] {
            const QMetaObject &meta = BenchObject::staticMetaObject;
            const QObject *host = page->webChannel()->registeredObjects().value(QStringLiteral("v5_host"));
            if (!host)
                fail("no host object on the channel");
            if (host->metaObject()->indexOfProperty("request") < 0)
                fail("the host object takes no request");
            const QString bare = QString::fromUtf8(BARE_JS)
                                     .arg(meta.indexOfMethod("echo(int)"))
                                     .arg(meta.indexOfMethod("report(QString)"))
                                     .arg(host->metaObject()->indexOfProperty("request"));
            page->runJavaScript(bare, QWebEngineScript::ApplicationWorld, [page, samples, runs](const QVariant &ok) {
                if (!ok.toBool())
                    fail("the bare round trip script did not start");
                page->runJavaScript(QString::fromUtf8(DRIVER_JS).arg(samples).arg(runs), QWebEngineScript::MainWorld);
            });
        });
    });
    QTimer::singleShot(180000, &app, [] { fail("no report within 180 s"); });
    win->show();
    win->load(QUrl(base + QStringLiteral("/")));
    return app.exec();
}

#include "bridge_bench.moc"
