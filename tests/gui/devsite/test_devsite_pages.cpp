// The development site's pages in the real QtWebEngine: the scrolling home page and the
// tools page's own script, with and without a host bridge in the page.
#include "devsite.h"
#include "test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace {

// Stands in for the launcher's bridge: records each call and answers with a promise.
const char *const HOST_STAND_IN = R"JS(
(function () {
  var calls = window.__host_calls = [];
  var ops = ['check_ffmpeg', 'ensure_ffmpeg', 'get_video_info', 'convert_local', 'compress_video',
             'get_compress_progress', 'get_credentials', 'trigger_file_dialog', 'pick_files', 'open_file_folder'];
  var host = {};
  ops.forEach(function (op) {
    host[op] = function () {
      var args = Array.prototype.slice.call(arguments);
      calls.push({op: op, args: args});
      if (op === 'get_credentials') return Promise.resolve({email: 'someone@vorlan5.test', password: 'secret-pw'});
      if (op === 'get_video_info') return Promise.resolve({codec: '<b>H264</b>', resolution: '64x48'});
      if (op === 'check_ffmpeg') return Promise.reject(new Error('ffmpeg exploded'));
      if (op === 'get_compress_progress')
        return Promise.resolve({pct: 42, status: 'Encoding... 0m 3s processed (42%)', done: false});
      if (op === 'compress_video')
        return new Promise(function (resolve) {
          window.__finish_compress = function () { resolve({output_path: '/tmp/a b_compressed.mp4'}); };
        });
      return Promise.resolve(null);
    };
  });
  window.__v5_host = host;
})();
)JS";

// Each case gets its own server and view. Scripts are run through js(), which waits for the
// answer, so the cases read as plain sequences of clicks and checks.
class SitePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The port is picked at run time, so these cases don't depend on a fixed one being free.
        // If the start fails, the assertion keeps the test body from running.
        ASSERT_TRUE(site.start(testenv::free_port()));
        view.resize(1280, 800);
    }

    // Call this before load(): the script goes only into documents created after it is inserted.
    void install_host()
    {
        QWebEngineScript script;
        script.setName("host-stand-in");
        // At document creation the host is in place before the page's own scripts run, so they
        // find it when they look for it.
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        // The main world is the one the page's scripts run in. In an isolated world
        // window.__v5_host would be set but the page could not see it.
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(QString::fromUtf8(HOST_STAND_IN));
        view.page()->scripts().insert(script);
    }

    bool load(const QString &path)
    {
        bool finished = false, ok = false;
        // Connected before the load starts so that the signal cannot be missed.
        auto conn = QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool success) {
            finished = true;
            ok = success;
        });
        view.load(QUrl(QString::fromStdString(site.base_url()) + path));
        // A timeout is not reported here: ok is then still false, so the caller sees a failed
        // load.
        testenv::wait_until([&] { return finished; });
        // The lambda writes to locals of this call, so it must not stay connected once they are
        // gone; a later load would call it again.
        QObject::disconnect(conn);
        return ok;
    }

    // Runs `expr` in the page and gives its value.
    QVariant js(const QString &expr)
    {
        // A script that throws leaves this invalid, which reads as an empty string, 0 or false in
        // the checks.
        QVariant result;
        bool done = false;
        view.page()->runJavaScript(expr, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        testenv::wait_until([&] { return done; });
        return result;
    }

    QJsonArray json_array(const QString &expr)
    {
        // Going through JSON text keeps nested objects and arrays intact. The text is wrapped in a
        // call, so expr must be a single expression without a semicolon; a value that is not an
        // array gives an empty array.
        return QJsonDocument::fromJson(js("JSON.stringify(" + expr + ")").toString().toUtf8()).array();
    }

    bool wait_js(const QString &expr)
    {
        // An expression that throws counts as false, so waiting on the length of a list that the
        // page has not made yet just goes on polling. Write expr as a comparison or another
        // boolean.
        return testenv::wait_until([&] { return js(expr).toBool(); });
    }

    // Members are destroyed in reverse order, so the view goes before the server it loads from.
    // Keep the site declared first.
    devsite::DevSite site;
    QWebEngineView view;
};

TEST_F(SitePage, HomeContentAreaScrollsAndPageIsVisible)
{
    view.show();
    ASSERT_TRUE(load("/"));
    // The content must exceed its visible part by more than 200 pixels: with 700 visible, 900
    // fails and 901 passes.
    EXPECT_GT(js("document.getElementById('main-content').scrollHeight").toInt(),
              js("document.getElementById('main-content').clientHeight").toInt() + 200);
    EXPECT_NE(js("document.documentElement.style.visibility").toString(), "hidden");
    // The computed colour comes in rgb() form however the style sheet writes it.
    EXPECT_EQ(js("getComputedStyle(document.body).backgroundColor").toString(), "rgb(0, 0, 0)");
    EXPECT_EQ(js("document.getElementById('v5-dev-signed-out').textContent").toString(), "Not signed in");
}

TEST_F(SitePage, ToolsPageWithoutBridgeSaysSo)
{
    // No host is installed here, so the page has no window.__v5_host.
    ASSERT_TRUE(load("/ToolsPage.php"));
    EXPECT_EQ(js("document.getElementById('v5-dev-bridge').textContent").toString(), "Launcher bridge not available");
    js("document.getElementById('v5-dev-get_credentials').click();"
       "document.getElementById('v5-dev-compress_video').click()");
    ASSERT_TRUE(wait_js("window.__v5_dev_results.length >= 2"));
    const QJsonArray results = json_array("window.__v5_dev_results");
    // The wait accepts two or more entries, this only two: without a bridge the compress button
    // must not have added progress entries. The checks below also fix the order as that of the
    // clicks.
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].toObject()["op"].toString(), "get_credentials");
    EXPECT_EQ(results[0].toObject()["error"].toString(), "Launcher bridge not available");
    EXPECT_EQ(results[1].toObject()["op"].toString(), "compress_video");
    EXPECT_EQ(results[1].toObject()["error"].toString(), "Launcher bridge not available");
    EXPECT_TRUE(js("document.getElementById('v5-dev-output').textContent")
                    .toString()
                    .contains("Launcher bridge not available"));
}

TEST_F(SitePage, ToolsPageButtonsCallTheHostWithThePageInputs)
{
    install_host();
    ASSERT_TRUE(load("/ToolsPage.php"));
    EXPECT_EQ(js("document.getElementById('v5-dev-bridge').textContent").toString(), "Launcher bridge available");
    // Setting value from a script fires no input event, so the page has to read its fields when a
    // button is clicked. The space in the path shows that it is passed on unchanged.
    js("document.getElementById('v5-dev-path').value = '/tmp/a b.mp4';"
       "document.getElementById('v5-dev-format').value = 'webm';"
       "document.getElementById('v5-dev-type').value = 'audio';");

    struct Case {
        const char *op;
        const char *args; // JSON of the arguments the host should receive
    };
    // The three operations left out need answers of their own and have their checks in the cases
    // below.
    const Case cases[] = {
        {"ensure_ffmpeg", "[]"},
        {"get_video_info", R"(["/tmp/a b.mp4"])"},
        {"convert_local", R"(["/tmp/a b.mp4","webm"])"},
        {"get_compress_progress", "[]"},
        {"trigger_file_dialog", R"(["audio"])"},
        {"pick_files", R"(["audio"])"},
        {"open_file_folder", R"(["/tmp/a b.mp4"])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        // The count is taken before the click, so the wait ends on a new entry and last() below
        // belongs to this operation.
        const int before = js("window.__v5_dev_results.length").toInt();
        js(QString("document.getElementById('v5-dev-%1').click()").arg(c.op));
        ASSERT_TRUE(wait_js(QString("window.__v5_dev_results.length > %1").arg(before)));
        const QJsonObject call = json_array("window.__host_calls").last().toObject();
        EXPECT_EQ(call["op"].toString(), c.op);
        // Comparing the compact text checks the number, order and types of the arguments at once;
        // a call without arguments gives [].
        EXPECT_EQ(QJsonDocument(call["args"].toArray()).toJson(QJsonDocument::Compact), QByteArray(c.args));
        const QJsonObject entry = json_array("window.__v5_dev_results").last().toObject();
        EXPECT_EQ(entry["op"].toString(), c.op);
        // Most of these operations are answered with null. JSON.stringify keeps a null member but
        // drops an undefined one, so the key is there only if the answer was recorded.
        EXPECT_TRUE(entry.contains("result"));
    }
}

TEST_F(SitePage, ToolsPageShowsResultsAsTextAndHidesThePassword)
{
    install_host();
    ASSERT_TRUE(load("/ToolsPage.php"));
    const QString output = "document.getElementById('v5-dev-output')";

    js("document.getElementById('v5-dev-get_video_info').click()");
    ASSERT_TRUE(wait_js("window.__v5_dev_results.length === 1"));
    // Inserted as markup, the codec would leave "H264" as the text and a b element as a child. The
    // literal tags and the zero children show that it was added as text.
    EXPECT_TRUE(js(output + ".textContent").toString().contains("<b>H264</b>"));
    EXPECT_EQ(js(output + ".children.length").toInt(), 0);

    js("document.getElementById('v5-dev-get_credentials').click()");
    ASSERT_TRUE(wait_js("window.__v5_dev_results.length === 2"));
    const QString shown = js(output + ".textContent").toString();
    EXPECT_TRUE(shown.contains("someone@vorlan5.test"));
    EXPECT_FALSE(shown.contains("secret-pw"));
    // The recorded result keeps the real answer for whoever reads the results.
    EXPECT_EQ(json_array("window.__v5_dev_results")[1].toObject()["result"].toObject()["password"].toString(),
              "secret-pw");

    js("document.getElementById('v5-dev-check_ffmpeg').click()");
    ASSERT_TRUE(wait_js("window.__v5_dev_results.length === 3"));
    EXPECT_EQ(json_array("window.__v5_dev_results")[2].toObject()["error"].toString(), "ffmpeg exploded");
}

TEST_F(SitePage, CompressPollsProgressUntilItEnds)
{
    install_host();
    ASSERT_TRUE(load("/ToolsPage.php"));
    js("document.getElementById('v5-dev-path').value = '/tmp/a b.mp4';"
       "document.getElementById('v5-dev-compress_video').click()");
    ASSERT_TRUE(wait_js("window.__v5_dev_results.some(function (e) { return e.op === 'get_compress_progress'; })"));
    EXPECT_TRUE(js("document.getElementById('v5-dev-progress').textContent").toString().contains("Encoding"));
    const QJsonObject compress =
        json_array("window.__host_calls.filter(function (c) { return c.op === 'compress_video'; })").first().toObject();
    // The test fills in only the path; the other two arguments come from the page.
    EXPECT_EQ(QJsonDocument(compress["args"].toArray()).toJson(QJsonDocument::Compact),
              QByteArray(R"(["/tmp/a b.mp4",28,"veryfast"])"));
    // An entry is made once the host has answered, so there must be none while the promise is
    // open.
    EXPECT_FALSE(js("window.__v5_dev_results.some(function (e) { return e.op === 'compress_video'; })").toBool());

    // This function exists only after compress_video was called, which the checks above have made
    // sure of.
    js("window.__finish_compress()");
    ASSERT_TRUE(wait_js("window.__v5_dev_results.some(function (e) { return e.op === 'compress_video'; })"));
    const QJsonArray done =
        json_array("window.__v5_dev_results.filter(function (e) { return e.op === 'compress_video'; })");
    EXPECT_EQ(done.first().toObject()["result"].toObject()["output_path"].toString(), "/tmp/a b_compressed.mp4");
    // Read without a wait, so the page must have replaced the progress text by the time the result
    // entry can be seen.
    EXPECT_EQ(js("document.getElementById('v5-dev-progress').textContent").toString(), "Compression finished");
}

} // namespace
