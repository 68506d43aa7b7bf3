// The downloads panel of the page script in the real web view, saving through the real
// bridge into the downloads folder under this test's HOME.
#include "core/paths.h"
#include "page_harness.h"
#include "test_env.h"
#include "web/download_script.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

using namespace pagetest;

namespace {

// Bare site page with none of the v5-dl elements the tests look up, so finding them shows that the
// page script added them.
const std::string PAGE = "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
                         "<body><div id=\"main-content\" style=\"height:300px;overflow:auto\">site</div></body></html>";

// Turns a string into a JavaScript literal, quotes included, so callers must not add their own.
// The string is wrapped in a one-element JSON array and the two brackets are cut off again: a"b
// becomes ["a\"b"] and then "a\"b".
QString js_text(const QString &s)
{
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

class Panel : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(core::data_dir()).removeRecursively();
        server.page("/p", PAGE);
    }
    QJsonArray downloads()
    {
        return QJsonDocument::fromJson(browser.eval("JSON.stringify(window.__v5_downloads)").toString().toUtf8())
            .array();
    }
    QString badge_text() { return browser.eval("document.getElementById('v5-dl-badge').textContent").toString(); }
    QString badge_display() { return browser.eval("document.getElementById('v5-dl-badge').style.display").toString(); }
    void open_panel()
    {
        browser.eval("document.querySelector('#v5-launcher-bar button[title=Downloads]').click(); true");
        ASSERT_EQ(browser.eval("document.getElementById('v5-dl-panel').getAttribute('data-open')").toString(), "1");
    }
    QStringList row_names()
    {
        return browser
            .eval("Array.from(document.querySelectorAll('#v5-dl-list .v5-dl-name')).map(function (n) {"
                  " return n.textContent; })")
            .toStringList();
    }
    void track(const QString &name, qint64 size, const QString &path)
    {
        browser.eval(QString("__v5_track_download(%1, %2, %3); true").arg(js_text(name)).arg(size).arg(js_text(path)));
    }

    // Must stay above browser: members are built in declaration order and browser's initializer
    // reads the server. Destruction runs the other way, so the browser goes first.
    PageServer server;
    Browser browser{site_of(server)};
};

TEST_F(Panel, StartsClosedWithAHiddenBadge)
{
    ASSERT_TRUE(browser.load(server.url("/p")));
    EXPECT_EQ(badge_text(), "0");
    EXPECT_EQ(badge_display(), "none");
    EXPECT_EQ(browser.eval("document.getElementById('v5-dl-panel').getAttribute('data-open')").toString(), "0");
    EXPECT_EQ(browser.eval("document.getElementById('v5-dl-panel').style.transform").toString(), "translateX(100%)");
    open_panel();
    EXPECT_EQ(browser.eval("document.getElementById('v5-dl-panel').style.transform").toString(), "translateX(0px)");
    EXPECT_EQ(browser.eval("document.getElementById('v5-dl-list').textContent").toString(), "No downloads yet");
    // The panel's own close button flips it back.
    browser.eval("document.querySelector('#v5-dl-panel button').click(); true");
    EXPECT_EQ(browser.eval("document.getElementById('v5-dl-panel').getAttribute('data-open')").toString(), "0");
}

TEST_F(Panel, DownloadSavesThroughTheHostAndListsTheFile)
{
    ASSERT_TRUE(browser.load(server.url("/p")));
    const QString download = "__v5_download(URL.createObjectURL(new Blob(['hello world'])), 'report.pdf')";
    browser.settle(download);
    ASSERT_TRUE(browser.wait_js("window.__v5_downloads.length === 1"));
    QJsonObject first = downloads().at(0).toObject();
    EXPECT_EQ(first["name"].toString(), "report.pdf");
    EXPECT_EQ(first["size"].toInt(), 11);
    EXPECT_EQ(first["path"].toString(), QDir::toNativeSeparators(core::downloads_dir() + "/report.pdf"));
    EXPECT_FALSE(first["time"].toString().isEmpty());
    EXPECT_EQ(testenv::read_file(core::downloads_dir() + "/report.pdf"), "hello world");
    EXPECT_EQ(badge_text(), "1");
    EXPECT_EQ(badge_display(), "flex");

    // The same name again: the host numbers the file, the list keeps the requested name.
    browser.settle(download);
    ASSERT_TRUE(browser.wait_js("window.__v5_downloads.length === 2"));
    // The newest entry is at the front, so index 0 is now the second download.
    first = downloads().at(0).toObject();
    EXPECT_EQ(first["name"].toString(), "report.pdf");
    EXPECT_EQ(first["path"].toString(), QDir::toNativeSeparators(core::downloads_dir() + "/report (1).pdf"));
    EXPECT_EQ(badge_text(), "2");
}

TEST_F(Panel, BinaryBlobsArriveByteForByte)
{
    ASSERT_TRUE(browser.load(server.url("/p")));
    // 100 000 bytes of every value: larger than one chunk of the encoder.
    browser.settle("__v5_download(URL.createObjectURL(new Blob([Uint8Array.from({ length: 100000 },"
                   " function (_, i) { return (i * 7) & 255; })])), 'blob.bin')");
    ASSERT_TRUE(browser.wait_js("window.__v5_downloads.length === 1"));
    const QByteArray got = testenv::read_file(core::downloads_dir() + "/blob.bin");
    // The size has to match before the loop, which runs over the received bytes and would accept a
    // shortened file.
    ASSERT_EQ(got.size(), 100000);
    // Same formula as in the page: i = 37 gives 259 & 255 = 3. As 7 is odd, every run of 256 bytes
    // holds each value once. The cast is needed where char is signed, since a byte of 200 would
    // otherwise compare as -56.
    for (int i = 0; i < got.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(got[i]), (i * 7) & 255) << i;
}

TEST_F(Panel, TheSamePathTrackedTwiceIsListedOnce)
{
    ASSERT_TRUE(browser.load(server.url("/p")));
    track("a.mp4", 10, "/x/a.mp4");
    track("a again.mp4", 10, "/x/a.mp4");
    EXPECT_EQ(downloads().size(), 1);
    EXPECT_EQ(badge_text(), "1");
    // An empty path counts as a path like any other here: the second failed entry adds nothing, so
    // the list goes from 1 to 2, not to 3.
    track("failed.mp4", 0, "");
    track("failed too.mp4", 0, "");
    EXPECT_EQ(downloads().size(), 2);
    EXPECT_EQ(badge_text(), "2");
}

TEST_F(Panel, TrackingRendersOnlyWhileThePanelIsOpen)
{
    ASSERT_TRUE(browser.load(server.url("/p")));
    // With the panel closed the entry goes into the array but gets no row. Opening builds the rows
    // from the array, and later entries then appear at once, on top.
    track("closed.mp4", 10, "/x/closed.mp4");
    EXPECT_TRUE(row_names().isEmpty());
    open_panel();
    EXPECT_EQ(row_names(), QStringList{"closed.mp4"});
    track("open.mp4", 10, "/x/open.mp4");
    EXPECT_EQ(row_names(), (QStringList{"open.mp4", "closed.mp4"}));
}

TEST_F(Panel, SizeTexts)
{
    ASSERT_TRUE(browser.load(server.url("/p")));
    const struct {
        qint64 bytes;
        const char *text;
    } cases[] = {{1048576, "1024 KB"}, {1048577, "1.0 MB"}, {1536, "2 KB"}, {500, "0 KB"}, {0, ""},
                 {5347738, "5.1 MB"},  {1023, "1 KB"}};
    open_panel();
    for (const auto &c : cases) {
        track("f", c.bytes, QString("/x/%1").arg(c.bytes));
        const QString time = downloads().at(0).toObject()["time"].toString();
        ASSERT_FALSE(time.isEmpty());
        const QString meta = browser.eval("document.querySelector('#v5-dl-list .v5-dl-meta').textContent").toString();
        const QString expected = *c.text ? time + QString::fromUtf8("  \u00b7  ") + c.text : time;
        EXPECT_EQ(meta, expected) << c.bytes;
    }
}

TEST_F(Panel, MarkupInANameShowsAsText)
{
    ASSERT_TRUE(browser.load(server.url("/p")));
    // Parsed as HTML, this name would create an image that fails to load and runs its onerror
    // handler, plus a bold element.
    const QString name = "<img src=x onerror=\"window.__pwned=1\"><b>bold</b> & \"q\" 'a'.mp4";
    open_panel();
    track(name, 5, "/x/<b>path</b>");
    EXPECT_EQ(row_names(), QStringList{name});
    EXPECT_EQ(browser.eval("document.querySelector('#v5-dl-list .v5-dl-name').title").toString(), name);
    EXPECT_EQ(browser.eval("document.querySelectorAll('#v5-dl-list img, #v5-dl-list b').length").toInt(), 0);
    // An image error is reported asynchronously, so the flag is read only after a pause; read at
    // once, it could still be unset although the markup had been parsed.
    browser.settle("new Promise(function (r) { setTimeout(r, 100); })");
    EXPECT_FALSE(browser.eval("!!window.__pwned").toBool());
}

TEST_F(Panel, DeletingTheLastEntryHidesTheBadgeAndShowsTheEmptyLine)
{
    ASSERT_TRUE(browser.load(server.url("/p")));
    browser.settle("__v5_download(URL.createObjectURL(new Blob(['x'])), 'one.txt')");
    ASSERT_TRUE(browser.wait_js("window.__v5_downloads.length === 1"));
    const QString path = core::downloads_dir() + "/one.txt";
    ASSERT_TRUE(QFileInfo::exists(path));
    open_panel();
    browser.eval("document.querySelector('#v5-dl-list .v5-dl-delete').click(); true");
    // The entry leaves the list at once, without waiting for the host.
    EXPECT_EQ(downloads().size(), 0);
    EXPECT_EQ(badge_display(), "none");
    EXPECT_EQ(browser.eval("document.getElementById('v5-dl-list').textContent").toString(), "No downloads yet");
    // The file is deleted by the host in its own time, so the logged result is awaited before
    // looking at the disk.
    EXPECT_TRUE(testenv::wait_until([&] { return browser.page()->lines().contains("[DL] delete result: true"); }))
        << browser.page()->lines().join("\n").toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(Panel, AnEntryTheHostCannotDeleteStillLeavesTheList)
{
    ASSERT_TRUE(browser.load(server.url("/p")));
    // Lies in HOME itself, outside the downloads folder, and must survive the delete request.
    const QString outside = testenv::home() + "/keep.txt";
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Newest first, so "no path" ends up at 0 and keep.txt at 1.
    track("keep.txt", 1, outside);
    track("no path", 1, "");
    browser.eval("_v5DeleteDownload(5); _v5DeleteDownload(1); true"); // no entry at 5: nothing happens
    EXPECT_EQ(downloads().size(), 1);
    EXPECT_EQ(downloads().at(0).toObject()["name"].toString(), "no path");
    // After the first removal "no path" is the only entry left, still at position 0.
    browser.eval("_v5DeleteDownload(0); true");
    EXPECT_TRUE(testenv::wait_until([&] { return browser.page()->lines().contains("[DL] delete result: false"); }))
        << browser.page()->lines().join("\n").toStdString();
    EXPECT_EQ(downloads().size(), 0);
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(Panel, OnlyAWholeNumberPositionInsideTheListDeletes)
{
    ASSERT_TRUE(browser.load(server.url("/p")));
    // No paths the host could delete; distinct ones, as one path is listed once.
    track("c", 1, "c");
    track("b", 1, "b");
    track("a", 1, "a"); // list order: a, b, c
    auto names = [&] {
        QStringList out;
        for (const QJsonValue &e : downloads())
            out << e.toObject()["name"].toString();
        return out;
    };
    // Keys that reach something on an array without naming an entry of it.
    for (const char *key : {"'length'", "'__proto__'", "'constructor'", "'push'", "-1", "3", "1.5", "'1.0'", "'01'",
                            "' 1'", "NaN", "Infinity", "null", "undefined", "true", "''", "[1]", "({})"}) {
        // Valid positions are 0 to 2, so -1 and 3 miss on either side. Several keys would hit an
        // entry after loose conversion: '01', ' 1' and true become 1, null and '' become 0, and
        // [1] turns into the text "1". None may delete anything.
        browser.eval(QString("_v5DeleteDownload(%1); true").arg(key));
        EXPECT_EQ(names(), (QStringList{"a", "b", "c"})) << key;
    }
    EXPECT_EQ(badge_text(), "3");
    browser.eval("_v5DeleteDownload('1'); true"); // a position given as its text
    EXPECT_EQ(names(), (QStringList{"a", "c"}));
    // Positions shift after a removal: 1 was b before and is c now.
    browser.eval("_v5DeleteDownload(1); true");
    EXPECT_EQ(names(), QStringList{"a"});
    EXPECT_EQ(badge_text(), "1");
}

TEST_F(Panel, FilesInTheFolderComeAfterTrackedOnesByNameOnly)
{
    ASSERT_TRUE(QDir().mkpath(core::downloads_dir()));
    const struct {
        const char *name;
        qint64 mtime;
    } files[] = {{"older.mp3", 1'600'000'000}, {"newer.mp4", 1'700'000'000}};
    for (const auto &file : files) {
        QFile f(core::downloads_dir() + "/" + file.name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
        f.setFileTime(QDateTime::fromSecsSinceEpoch(file.mtime), QFileDevice::FileModificationTime);
    }
    ASSERT_TRUE(browser.load(server.url("/p")));
    ASSERT_TRUE(browser.wait_js("window.__v5_downloads.length === 2"));
    EXPECT_EQ(badge_text(), "2");
    EXPECT_EQ(badge_display(), "flex");
    track("tracked.wav", 2048, "/x/tracked.wav");
    open_panel();
    EXPECT_EQ(row_names(), (QStringList{"tracked.wav", "newer.mp4", "older.mp3"}));
    EXPECT_EQ(browser
                  .eval("Array.from(document.querySelectorAll('#v5-dl-list .v5-dl-row')).map(function (r) {"
                        " return r.querySelectorAll('.v5-dl-meta').length; }).join()")
                  .toString(),
              "1,0,0");
    EXPECT_EQ(badge_text(), "3");
}

// The download notice carries names and paths with quotes, backslashes and line breaks.
struct NoticeCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *label;
    QString name;
    QString path;
};

// Adds only the parameter interface, because Panel already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class DownloadNotice : public Panel, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(DownloadNotice, ListsNameAndPathUnchanged)
{
    ASSERT_TRUE(browser.load(server.url("/p")));
    const auto &c = GetParam();
    browser.win()->evaluate_script(injector::download_notice_script(c.name, 1234567, c.path));
    ASSERT_TRUE(browser.wait_js("window.__v5_downloads.length === 1"));
    const QJsonObject entry = downloads().at(0).toObject();
    EXPECT_EQ(entry["name"].toString(), c.name);
    EXPECT_EQ(entry["path"].toString(), c.path);
    EXPECT_EQ(entry["size"].toInt(), 1234567);
    EXPECT_EQ(badge_text(), "1");
}

INSTANTIATE_TEST_SUITE_P(Panel, DownloadNotice,
                         ::testing::Values(NoticeCase{"quote_and_backslash", "it's a \\ name.mp4",
                                                      "C:\\Users\\o'neil\\clip's.mp4"},
                                           NoticeCase{"trailing_backslash", "x\\", "\\\\server\\share\\"},
                                           NoticeCase{"line_breaks", "two\nlines\r.mp3", "/tmp/two\nlines\u2028.mp3"},
                                           NoticeCase{"script_like", "');window.__pwned=1;('", "%1 %2 </script>"}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(DownloadNoticeText, IsTheGuardedCallStatement)
{
    EXPECT_EQ(injector::download_notice_script("it's.mp4", 42, "C:\\dl\\it's.mp4"),
              "if(window.__v5_track_download)window.__v5_track_download(\"it's.mp4\",42,\"C:\\\\dl\\\\it's.mp4\");");
}

// Builds its own server and browser, as the Panel fixture creates its browser with the default
// bridge setting.
TEST(PanelWithoutBridge, DownloadFallsBackToTheBrowser)
{
    QDir(core::data_dir()).removeRecursively();
    PageServer server;
    server.page("/p", PAGE);
    Browser browser(site_of(server), Routing::window_module, /*bridge=*/false);
    QStringList requested;
    // Connected before the page loads so that no request is missed. The file name is noted and the
    // download cancelled, so nothing is written.
    QObject::connect(browser.page()->profile(), &QWebEngineProfile::downloadRequested, browser.win(),
                     [&](QWebEngineDownloadItem *item) {
                         requested << item->downloadFileName();
                         item->cancel();
                     });
    ASSERT_TRUE(browser.load(server.url("/p")));
    // Confirms the premise: with a host object present, the download would not take the fallback
    // path.
    ASSERT_EQ(browser.eval("typeof window.__v5_host").toString(), "undefined");
    browser.eval("__v5_download(URL.createObjectURL(new Blob(['plain'])), 'fallback.txt'); true");
    ASSERT_TRUE(testenv::wait_until([&] { return !requested.isEmpty(); }));
    EXPECT_EQ(requested, QStringList{"fallback.txt"});
    // A download handed to the browser is not tracked: the list stays empty and the badge hidden.
    EXPECT_EQ(browser.eval("window.__v5_downloads.length").toInt(), 0);
    EXPECT_EQ(browser.eval("document.getElementById('v5-dl-badge').style.display").toString(), "none");
    EXPECT_FALSE(QFileInfo::exists(core::downloads_dir() + "/fallback.txt"));
    // The temporary link is gone again.
    EXPECT_EQ(browser.eval("document.querySelectorAll('a[download]').length").toInt(), 0);
}

} // namespace
