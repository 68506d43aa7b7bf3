// Downloads the web view starts on a site page: saved into the downloads folder under a
// free name, listed by the page's downloads panel; a download that fails leaves no file.
#include "core/paths.h"
#include "desktop_fixture.h"
#include "desktop_pages.h"
#include "shell/web_downloads.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

class WebDownload : public desktop::DesktopWindow {
protected:
    // A home whose path has a blank and a non-ASCII letter: the data folder, the scratch
    // folder the web view writes into and the downloads folder all lie under it. Each case
    // starts with it empty.
    void SetUp() override
    {
        const QString home = testenv::home() + QStringLiteral("/home dir \u00e9\u4e2d");
        ASSERT_TRUE(QDir(home).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(home));
        qputenv("HOME", home.toUtf8());
        ASSERT_EQ(core::home_dir(), home);
        DesktopWindow::SetUp();
    }

    // Clicks a link of the downloads page and waits for the saved file's trace line.
    QString download(const char *element, const QString &expected_name)
    {
        const QString path = QDir::toNativeSeparators(core::downloads_dir() + "/" + expected_name);
        evaluate(QStringLiteral("document.getElementById('%1').click()").arg(element));
        EXPECT_TRUE(testenv::wait_until([&] {
            return out.text().contains("[DOWNLOAD] web download saved: " + path + "\n");
        })) << element;
        return path;
    }

    bool listed(const QString &path)
    {
        const QString script =
            QStringLiteral("window.__v5_downloads.some(e => e.path === %1 && e.time !== '')")
                .arg(QString::fromUtf8(QJsonDocument(QJsonArray{path}).toJson(QJsonDocument::Compact))
                         .mid(1)
                         .chopped(1));
        return testenv::wait_until([&] { return evaluate(script).toBool(); });
    }

    // Every file anywhere in the data folder whose name starts so.
    static QStringList files_named(const QString &start)
    {
        QStringList found;
        QDirIterator it(core::data_dir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (it.fileName().startsWith(start))
                found << it.filePath();
        }
        return found;
    }
};

} // namespace

TEST_F(WebDownload, LinksAndAttachmentsAreSavedNumberedAndListed)
{
    open_page("/desktop/downloads.php");
    const struct {
        const char *element, *name;
        QByteArray content;
    } cases[] = {
        {"v5-dev-dl", "report.txt", devsite::DESKTOP_REPORT_TEXT},
        {"v5-dev-dl", "report (1).txt", devsite::DESKTOP_REPORT_TEXT},
        {"v5-dev-attachment", "notes.txt", "notes served as an attachment\n"},
        {"v5-dev-dl", "report (2).txt", devsite::DESKTOP_REPORT_TEXT},
    };
    int count = 0;
    for (const auto &c : cases) {
        const QString path = download(c.element, c.name);
        EXPECT_EQ(testenv::read_file(path), c.content) << c.name;
        EXPECT_TRUE(listed(path)) << c.name;
        ++count;
        EXPECT_TRUE(testenv::wait_until([&] {
            return evaluate("document.getElementById('v5-dl-badge').textContent").toString() == QString::number(count);
        })) << c.name;
    }
    EXPECT_TRUE(out.text().contains("[DOWNLOAD] web download started: report.txt from " + shell::URL() +
                                    "/desktop/file/report.txt"));
    EXPECT_TRUE(out.text().contains("[DOWNLOAD] web download report.txt: 100%"));
    // Nothing is left in the scratch folder.
    EXPECT_TRUE(QDir(core::scratch_dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    // The next page finds them in the folder.
    open_page("/desktop/first.php");
    EXPECT_TRUE(testenv::wait_until([&] { return evaluate("window.__v5_downloads.length").toInt() == 4; }));
}

TEST_F(WebDownload, ACutOffDownloadLeavesNoFile)
{
    open_page("/desktop/downloads.php");
    evaluate("document.getElementById('v5-dev-cut').click()");
    ASSERT_TRUE(testenv::wait_until([&] { return out.text().contains("[DOWNLOAD] web download cut.bin failed: "); }))
        << out.text().toStdString();
    // It did start writing before the server stopped.
    EXPECT_TRUE(out.text().contains("[DOWNLOAD] web download started: cut.bin"));
    QTest::qWait(500);
    EXPECT_TRUE(files_named("cut").isEmpty()) << files_named("cut").join(", ").toStdString();
    EXPECT_TRUE(QDir(core::scratch_dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_FALSE(out.text().contains("web download saved"));
    EXPECT_EQ(evaluate("window.__v5_downloads.length").toInt(), 0);
}

TEST(WebDownloadName, FinalComponentOnly)
{
    const struct {
        const char *suggested, *name;
    } cases[] = {{"report.txt", "report.txt"}, {"a/b/c.zip", "c.zip"}, {"..\\..\\evil.exe", "evil.exe"},
                 {"C:evil.bat", "evil.bat"},   {"", "download"},       {"dir/", "download"},
                 {"..", "download"},           {"x/..", "download"}};
    for (const auto &c : cases)
        EXPECT_EQ(shell::web_download_name(c.suggested), c.name) << c.suggested;
}
