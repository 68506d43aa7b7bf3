// The host bridge in the real web view: site pages get window.__v5_host and promises;
// pages of other hosts get nothing, and a channel call made by hand from one is refused.
#include "core/paths.h"
#include "page_harness.h"
#include "platform/platform.h"
#include "shell/window.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWebEngineScript>
#include <QWidget>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace pagetest;

namespace {

const char *PLAIN_PAGE = "<!doctype html><html><head><title>t</title></head><body><p>plain</p>"
                         "<a id=\"away\" href=\"%1\">away</a></body></html>";

class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(core::data_dir()).removeRecursively();
        site.page("/", QString(PLAIN_PAGE).arg(other.url("/foreign", "localhost")).toStdString());
        other.page("/foreign", QString(PLAIN_PAGE).arg("#").toStdString());
        // A page script that calls at once, before the channel can be up.
        site.page("/early", "<!doctype html><html><head><script>"
                            "window.__early = window.__v5_host.pick_files('video');"
                            "</script></head><body></body></html>");
    }

    // Runs `js` in the isolated world, where the channel is, and gives its value.
    QVariant isolated(const QString &js)
    {
        QVariant result;
        bool done = false;
        browser.page()->runJavaScript(js, QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        EXPECT_TRUE(testenv::wait_until([&] { return done; }));
        return result;
    }

    // Starts `window.<global> = window.__v5_host.get_video_info(fifo)<then>` on a FIFO that
    // ffprobe waits on until the test writes: a call that runs as long as needed. Gives the
    // FIFO's writing end once the call is under way (ffprobe holds it open for reading), or
    // -1 when it never got there.
    int start_slow_call(const QString &fifo, const QString &then = QString(),
                        const QString &global = QStringLiteral("__slow"))
    {
        const QByteArray fifo_name = QFile::encodeName(fifo);
        ::unlink(fifo_name.constData());
        if (::mkfifo(fifo_name.constData(), 0600) != 0) {
            ADD_FAILURE() << "mkfifo failed";
            return -1;
        }
        browser.eval(
            QStringLiteral("window.%1 = window.__v5_host.get_video_info(%2)%3; true")
                .arg(
                    global,
                    QString::fromUtf8(QJsonDocument(QJsonArray{fifo}).toJson(QJsonDocument::Compact)).mid(1).chopped(1),
                    then));
        int writer = -1;
        EXPECT_TRUE(testenv::wait_until([&] {
            writer = ::open(fifo_name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0;
        })) << "ffprobe never opened the FIFO";
        return writer;
    }

    // Runs in the isolated world of the page: sets up the channel by hand and calls
    // save_credentials through it, as the relay does. Leaves the answer in the isolated
    // world's __hand.
    QString hand_call()
    {
        QFile js(":/qtwebchannel/qwebchannel.js");
        EXPECT_TRUE(js.open(QIODevice::ReadOnly));
        const QString channel_js = QString::fromUtf8(js.readAll());
        QString result;
        bool done = false;
        const QString script =
            channel_js +
            "\nwindow.__hand = undefined;"
            "if (typeof qt === 'undefined' || !qt.webChannelTransport) { window.__hand = 'no transport'; } else "
            "new QWebChannel(qt.webChannelTransport, function (ch) {"
            "  var h = ch.objects.v5_host;"
            "  h.answered.connect(function (answer) {"
            "    var a = JSON.parse(answer);"
            "    if (a.id === 'by-hand') window.__hand = JSON.stringify({ ok: a.ok, payload: a.ok ? a.value : a.error "
            "});"
            "  });"
            "  h.request = JSON.stringify({ id: 'by-hand', name: 'save_credentials',"
            "                               args: ['hand@example.com', 'pw'] });"
            "});";
        browser.page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                      [&](const QVariant &) { done = true; });
        testenv::wait_until([&] { return done; });
        testenv::wait_until([&] {
            bool got = false;
            browser.page()->runJavaScript("window.__hand === undefined ? '' : window.__hand",
                                          QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
                                              result = v.toString();
                                              got = true;
                                          });
            testenv::wait_until([&] { return got; });
            return !result.isEmpty();
        });
        return result;
    }

    PageServer site;
    PageServer other;
    Browser browser{site_of(site), Routing::none};
};

TEST_F(Bridge, SitePageGetsOneMethodPerOperation)
{
    ASSERT_TRUE(browser.load(site.url("/")));
    QStringList got = browser.eval("Object.keys(window.__v5_host)").toStringList();
    EXPECT_EQ(got, LauncherApi::operation_names());
    // The page's own world sees neither the channel nor its transport.
    EXPECT_EQ(browser.eval("typeof qt").toString(), "undefined");
    EXPECT_EQ(browser.eval("typeof QWebChannel").toString(), "undefined");
    EXPECT_EQ(browser.eval("window.__v5_host.save_download('a', 'YQ==') instanceof Promise").toBool(), true);
}

TEST_F(Bridge, CallsResolveWithTheOperationsResults)
{
    ASSERT_TRUE(browser.load(site.url("/")));
    const QString saved = browser.settle("window.__v5_host.save_download('notes.txt', btoa('hello'))").toString();
    EXPECT_EQ(saved, QDir::toNativeSeparators(core::downloads_dir() + "/notes.txt"));
    EXPECT_EQ(testenv::read_file(saved), "hello");

    const QJsonValue listed = browser.settle("window.__v5_host.get_existing_downloads()");
    ASSERT_TRUE(listed.isArray()) << listed.toString().toStdString();
    ASSERT_EQ(listed.toArray().size(), 1);
    const QJsonObject entry = listed.toArray().at(0).toObject();
    EXPECT_EQ(entry.value("name").toString(), "notes.txt");
    EXPECT_EQ(entry.value("path").toString(), saved);
    EXPECT_EQ(entry.value("size").toInt(), 5);

    EXPECT_EQ(browser.settle("window.__v5_host.pick_files()"), QJsonValue(QJsonArray()));
    // Nothing as a result resolves with null; a missing credential file too.
    EXPECT_TRUE(browser.settle("window.__v5_host.trigger_file_dialog('audio')").isNull());
    EXPECT_TRUE(browser.settle("window.__v5_host.get_credentials()").isNull());
    EXPECT_EQ(browser.settle("window.__v5_host.save_credentials('me@example.com', 'secret')"), QJsonValue(true));
    const QJsonObject creds = browser.settle("window.__v5_host.get_credentials()").toObject();
    EXPECT_EQ(creds.value("email").toString(), "me@example.com");
    EXPECT_EQ(creds.value("password").toString(), "secret");
    EXPECT_EQ(browser.settle("window.__v5_host.delete_download(" + QString("'%1'").arg(saved) + ")"), QJsonValue(true));

    // A crf as the page passes it: only a whole number reaches the operation.
    for (const char *crf : {"23.5", "'18'", "true"})
        EXPECT_EQ(browser.settle(QString("window.__v5_host.compress_video('/no such/clip.mp4', %1)").arg(crf)),
                  QJsonValue(QJsonObject{{"error", "crf must be a whole number"}}))
            << crf;
    for (const char *crf : {"20", "20.0", "null"})
        EXPECT_EQ(browser.settle(QString("window.__v5_host.compress_video('/no such/clip.mp4', %1)").arg(crf)),
                  QJsonValue(QJsonObject{{"error", "File not found"}}))
            << crf;
}

TEST_F(Bridge, FailuresTheOperationLetsThroughRejectThePromise)
{
    ASSERT_TRUE(browser.load(site.url("/")));
    // A file where the data folder should be: the listing cannot create its folder.
    QDir().mkpath(QFileInfo(core::data_dir()).path());
    {
        QFile blocker(core::data_dir());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QJsonValue listing = browser.settle("window.__v5_host.get_existing_downloads()");
    EXPECT_TRUE(listing.toObject().contains("rejected")) << QJsonDocument(listing.toObject()).toJson().toStdString();
    // A failure the operation turns into a result still resolves.
    EXPECT_EQ(browser.settle("window.__v5_host.save_download('x.txt', 'YQ==')"), QJsonValue(QString()));
    QFile::remove(core::data_dir());

    // A call without its argument fails as a call, not as a result.
    EXPECT_TRUE(browser.settle("window.__v5_host.delete_download()").toObject().contains("rejected"));
}

TEST_F(Bridge, FiftyCallsAtOnceEachGetTheirOwnAnswer)
{
    ASSERT_TRUE(browser.load(site.url("/")));
    // Fifty calls in flight together, more than the machine has cores; every fifth is another
    // operation, whose answer has another type.
    const int calls = 50;
    const QJsonValue answers = browser.settle(
        QString("Promise.all(Array.from({ length: %1 }, function (_, i) {"
                "  return i % 5 === 4 ? window.__v5_host.get_compress_progress()"
                "                     : window.__v5_host.save_download('same.bin', btoa('payload-' + i));"
                "}))")
            .arg(calls));
    ASSERT_TRUE(answers.isArray());
    ASSERT_EQ(answers.toArray().size(), calls);
    QSet<QString> distinct;
    for (int i = 0; i < calls; ++i) {
        const QJsonValue answer = answers.toArray().at(i);
        if (i % 5 == 4) {
            EXPECT_EQ(answer.toObject().value("status"), QJsonValue("Idle")) << i;
            continue;
        }
        const QString p = answer.toString();
        distinct.insert(p);
        // Answer i belongs to call i: the file holds call i's bytes.
        EXPECT_EQ(testenv::read_file(p), "payload-" + QByteArray::number(i)) << i << " " << p.toStdString();
    }
    EXPECT_EQ(distinct.size(), calls - calls / 5);

    // The workers that stay after the burst serve the next calls as well.
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(browser.settle("window.__v5_host.pick_files('video')"), QJsonValue(QJsonArray())) << round;
}

// What the channel sends the page while calls run: one answer per call, and nothing else (no
// reply to the hand-over, no property updates, no second answer).
TEST_F(Bridge, EachCallGetsOneMessageBackAndNoOtherTraffic)
{
    ASSERT_TRUE(browser.load(site.url("/")));
    ASSERT_EQ(isolated("var t = qt.webChannelTransport, relay = t.onmessage; window.__seen = [];"
                       "t.onmessage = function (m) {"
                       "  var d = typeof m.data === 'string' ? JSON.parse(m.data) : m.data;"
                       "  window.__seen.push({ type: d.type, id: d.args ? JSON.parse(d.args[0]).id : null });"
                       "  relay(m);"
                       "}; true")
                  .toBool(),
              true);
    const int calls = 20;
    const QJsonValue answers = browser.settle(
        QString("Promise.all(Array.from({ length: %1 }, function () { return window.__v5_host.check_ffmpeg(); }))")
            .arg(calls));
    ASSERT_TRUE(answers.isArray());
    ASSERT_EQ(answers.toArray().size(), calls);
    // Property updates would go out on the channel's 50 ms timer.
    QTest::qWait(300);
    const QJsonArray seen =
        QJsonDocument::fromJson(isolated("JSON.stringify(window.__seen)").toString().toUtf8()).array();
    QSet<QString> ids;
    for (const QJsonValue &m : seen) {
        EXPECT_EQ(m.toObject().value("type"), QJsonValue(1)) << QJsonDocument(m.toObject()).toJson().toStdString();
        ids.insert(m.toObject().value("id").toString());
    }
    EXPECT_EQ(seen.size(), calls);
    EXPECT_EQ(ids.size(), calls);
}

// A slow call is answered once, when it ends, and the quick calls made meanwhile are
// answered before it.
TEST_F(Bridge, SlowCallIsAnsweredOnceAfterTheQuickOnesMadeMeanwhile)
{
    ASSERT_TRUE(browser.load(site.url("/")));
    ASSERT_EQ(isolated("var t = qt.webChannelTransport, relay = t.onmessage; window.__seen = [];"
                       "t.onmessage = function (m) {"
                       "  var d = typeof m.data === 'string' ? JSON.parse(m.data) : m.data;"
                       "  if (d.type === 1 && d.args) window.__seen.push(JSON.parse(d.args[0]).id);"
                       "  relay(m);"
                       "}; true")
                  .toBool(),
              true);
    const QString fifo = testenv::home() + "/slow answer \u00e9.mp4";
    const int writer =
        start_slow_call(fifo, ".then(function () { return 'settled'; }, function () { return 'settled'; })");
    ASSERT_GE(writer, 0);
    const QJsonValue quick = browser.settle(
        "Promise.all(Array.from({ length: 5 }, function () { return window.__v5_host.check_ffmpeg(); }))");
    ASSERT_TRUE(quick.isArray());
    EXPECT_EQ(quick.toArray().size(), 5);
    EXPECT_EQ(isolated("window.__seen.length").toInt(), 5) << "the slow call was answered before it ended";

    ASSERT_EQ(::write(writer, "not a video", 11), 11);
    ::close(writer);
    EXPECT_EQ(browser.settle("window.__slow"), QJsonValue("settled"));
    QTest::qWait(300);
    const QJsonArray seen =
        QJsonDocument::fromJson(isolated("JSON.stringify(window.__seen)").toString().toUtf8()).array();
    QSet<QString> ids;
    for (const QJsonValue &id : seen)
        ids.insert(id.toString());
    EXPECT_EQ(seen.size(), 6);
    EXPECT_EQ(ids.size(), 6);
    ::unlink(QFile::encodeName(fifo).constData());
}

// More long operations at once than the machine has cores, which is as many as a thread pool
// runs by default: a quick call made while they all run is answered at once, not after one
// of them ends; then each of them is answered too.
TEST_F(Bridge, QuickCallIsAnsweredWhileMoreLongCallsRunThanThereAreCores)
{
    ASSERT_TRUE(browser.load(site.url("/")));
    const int slow = QThread::idealThreadCount() + 1;
    std::vector<int> writers;
    std::vector<QString> fifos;
    for (int i = 0; i < slow; ++i) {
        fifos.push_back(testenv::home() + QStringLiteral("/long call %1 \u00e9.mp4").arg(i));
        const int writer =
            start_slow_call(fifos.back(),
                            ".finally(function () { window.__slow_ended = (window.__slow_ended || 0) + 1; })"
                            ".then(function () { return 'settled'; }, function () { return 'settled'; })",
                            QStringLiteral("__slow%1").arg(i));
        if (writer < 0)
            break;
        writers.push_back(writer);
    }
    // Ends every long call: ffprobe reads something that is no video and gives up.
    auto release = [&] {
        for (const int writer : writers) {
            EXPECT_EQ(::write(writer, "not a video", 11), 11);
            ::close(writer);
        }
        writers.clear();
    };
    if (int(writers.size()) != slow) {
        release();
        FAIL() << "only " << writers.size() << " of " << slow << " long calls got under way";
    }

    browser.eval("window.__quick = undefined;"
                 "window.__v5_host.pick_files('video').then(function (v) { window.__quick = v; }); true");
    EXPECT_TRUE(testenv::wait_until([&] { return browser.eval("window.__quick !== undefined").toBool(); }))
        << "the quick call waited behind the long ones";
    // Under a limit of one thread per core, the last long call would only have started once
    // an earlier one had given up (ffprobe's time limit), and the quick call after it.
    EXPECT_EQ(browser.eval("window.__slow_ended || 0").toInt(), 0)
        << "long calls ended before the quick one was answered";
    EXPECT_EQ(browser.eval("window.__quick.length").toInt(), 0);

    release();
    for (int i = 0; i < slow; ++i)
        EXPECT_EQ(browser.settle(QStringLiteral("window.__slow%1").arg(i)), QJsonValue("settled")) << i;
    for (const QString &fifo : fifos)
        ::unlink(QFile::encodeName(fifo).constData());
}

TEST_F(Bridge, CallsMadeBeforeTheChannelIsUpAreAnswered)
{
    ASSERT_TRUE(browser.load(site.url("/early")));
    EXPECT_EQ(browser.settle("window.__early"), QJsonValue(QJsonArray()));
}

TEST_F(Bridge, HandMadeChannelCallFromASitePageWorks)
{
    // The control for the refusal below: the same call from a site page goes through.
    ASSERT_TRUE(browser.load(site.url("/")));
    const QJsonObject answer = QJsonDocument::fromJson(hand_call().toUtf8()).object();
    EXPECT_EQ(answer.value("ok"), QJsonValue(true)) << QJsonDocument(answer).toJson().toStdString();
    EXPECT_TRUE(QFileInfo::exists(core::credentials_file()));
}

// The file manager is reached through xdg-open on the search path. A stand-in takes its
// place here (none is installed, and a real one would open windows): it notes the folder it
// was asked to show. Without `script`, PATH holds no xdg-open at all.
class FileManagerStandIn {
public:
    explicit FileManagerStandIn(bool installed = true) : saved_path_(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(dir_.path()));
        if (!installed)
            return;
        QFile f(dir_.filePath("xdg-open"));
        if (f.open(QIODevice::WriteOnly)) {
            f.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(asked_file()) + "'\n");
            f.close();
            f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
        }
    }
    ~FileManagerStandIn() { qputenv("PATH", saved_path_); }
    QString asked_file() const { return dir_.filePath("asked"); }
    QString asked() const { return QString::fromUtf8(testenv::read_file(asked_file())); }

private:
    QTemporaryDir dir_{testenv::home() + "/file manager XXXXXX"};
    QByteArray saved_path_;
};

// The folder button's operation looks for a visible window whose title names the folder
// (any letter case) before it opens a new file manager.
struct FolderCase {
    const char *label;
    const char *title; // of a window of ours; empty: none
    bool visible;
    bool brought;
};

class OpenDownloadsFolder : public Bridge, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(OpenDownloadsFolder, BringsAMatchingWindowForwardOrOpensTheFolder)
{
    const FolderCase &c = GetParam();
    FileManagerStandIn file_manager;
    ASSERT_TRUE(browser.load(site.url("/")));
    QWidget other_window;
    if (*c.title) {
        other_window.setWindowTitle(c.title);
        other_window.resize(300, 200);
        if (c.visible) {
            other_window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&other_window));
        }
    }
    CapturedStdout out;
    EXPECT_TRUE(browser.settle("window.__v5_host.open_downloads_folder()").isNull());
    EXPECT_TRUE(QFileInfo(core::downloads_dir()).isDir());
    const QString text = out.text();
    if (c.brought) {
        EXPECT_TRUE(text.contains("[DOWNLOAD] brought existing Explorer window to front\n")) << text.toStdString();
        EXPECT_FALSE(text.contains("[DOWNLOAD] opened")) << text.toStdString();
        EXPECT_FALSE(testenv::wait_until([&] { return QFileInfo::exists(file_manager.asked_file()); },
                                         std::chrono::milliseconds(500)));
    } else {
        const QString folder = QDir::toNativeSeparators(core::downloads_dir());
        EXPECT_TRUE(text.contains("[DOWNLOAD] opened " + folder + "\n")) << text.toStdString();
        EXPECT_FALSE(text.contains("brought existing")) << text.toStdString();
        EXPECT_TRUE(testenv::wait_until([&] { return file_manager.asked() == folder; }))
            << file_manager.asked().toStdString();
    }
}

TEST_F(Bridge, OpenDownloadsFolderRejectsWhenNoFileManagerStarts)
{
    FileManagerStandIn none(false);
    ASSERT_TRUE(browser.load(site.url("/")));
    CapturedStdout out;
    const QJsonValue answer = browser.settle("window.__v5_host.open_downloads_folder()");
    EXPECT_TRUE(answer.toObject().contains("rejected")) << QJsonDocument(answer.toObject()).toJson().toStdString();
    EXPECT_FALSE(out.text().contains("[DOWNLOAD] opened")) << out.text().toStdString();
}

// The tray's Quit destroys the main window, and with it the page and the bridge, while a
// host call may still be running on its own thread. The call keeps the host object alive
// until it returns; its answer, with no page left to take it, is dropped. (Under
// AddressSanitizer any use of what the window took with it is caught.)
TEST_F(Bridge, QuitWhileAHostCallRunsKeepsTheHostObjectUntilTheCallReturns)
{
    ASSERT_TRUE(browser.load(site.url("/")));
    const QString fifo = testenv::home() + "/slow probe \u00e9.mp4";
    const int writer = start_slow_call(fifo);
    ASSERT_GE(writer, 0);

    const std::weak_ptr<LauncherApi> api = browser.win()->shared_api();
    QPointer<shell::MainWindow> win = browser.win();
    shell::set_force_quit();
    win->destroy_window();
    ASSERT_TRUE(testenv::wait_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return win.isNull();
    }));
    EXPECT_FALSE(api.expired()) << "the host object went while a call still used it";

    // Let the call end: ffprobe reads something that is no video and gives up.
    ASSERT_EQ(::write(writer, "not a video", 11), 11);
    ::close(writer);
    EXPECT_TRUE(testenv::wait_until([&] { return api.expired(); })) << "the finished call still holds the host object";
    // The answer had nowhere to go; the process goes on.
    QTest::qWait(200);
    ::unlink(QFile::encodeName(fifo).constData());
}

INSTANTIATE_TEST_SUITE_P(Bridge, OpenDownloadsFolder,
                         ::testing::Values(FolderCase{"matching_title", "/home/me/Documents/Vorlan5/Downloads", true,
                                                      true},
                                           FolderCase{"upper_case_title", "VORLAN5 DOWNLOADS", true, true},
                                           FolderCase{"hidden_window", "Vorlan5 Downloads", false, false},
                                           FolderCase{"one_word_only", "Vorlan5 Launcher", true, false},
                                           FolderCase{"no_window", "", false, false}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(WindowSearch, VisibleTitlesHoldingEveryWordInAnyCase)
{
    QWidget shown, hidden;
    shown.setWindowTitle("Files \u2014 /home/me/Documents/VORLAN5/Downloads");
    hidden.setWindowTitle("vorlan5 downloads (hidden)");
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    const auto titles = platform::visible_window_titles_with({"Vorlan5", "downloads"});
    EXPECT_EQ(titles, std::vector<std::string>{shown.windowTitle().toStdString()});
    EXPECT_TRUE(platform::visible_window_titles_with({"vorlan5", "no-such-word"}).empty());
}

// Pages of other hosts: another host name for the same machine, and another port.
struct Foreign {
    const char *label;
    bool by_link;
    std::function<QString(const PageServer &site, const PageServer &other)> url;
};

class BridgeForeign : public Bridge, public ::testing::WithParamInterface<Foreign> {};

TEST_P(BridgeForeign, GetsNoHostAndHandMadeCallsAreRefused)
{
    const Foreign &c = GetParam();
    const QString url = c.url(site, other);
    if (c.by_link) {
        ASSERT_TRUE(browser.load(site.url("/")));
        ASSERT_TRUE(browser.eval("typeof window.__v5_host").toString() == "object");
        browser.eval("document.getElementById('away').click(); true");
        ASSERT_TRUE(browser.wait_loaded());
    } else {
        ASSERT_TRUE(browser.load(url));
    }
    ASSERT_EQ(browser.win()->url().toString(), url);
    EXPECT_EQ(browser.eval("typeof window.__v5_host").toString(), "undefined");
    EXPECT_EQ(browser.eval("typeof qt").toString(), "undefined");

    const QJsonObject answer = QJsonDocument::fromJson(hand_call().toUtf8()).object();
    EXPECT_EQ(answer.value("ok"), QJsonValue(false)) << QJsonDocument(answer).toJson().toStdString();
    EXPECT_TRUE(answer.value("payload").toString().startsWith("refused"));
    EXPECT_FALSE(QFileInfo::exists(core::credentials_file()));
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, BridgeForeign,
    ::testing::Values(Foreign{"other_host_name", false,
                              [](const PageServer &s, const PageServer &) { return s.url("/", "localhost"); }},
                      Foreign{"other_port", false,
                              [](const PageServer &, const PageServer &o) { return o.url("/foreign"); }},
                      Foreign{"followed_link", true,
                              [](const PageServer &, const PageServer &o) { return o.url("/foreign", "localhost"); }}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
