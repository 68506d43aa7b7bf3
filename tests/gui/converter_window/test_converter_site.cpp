// Converter windows opened the way users open them: a tool page of the development site in
// the real main window. A finished conversion reaches the page's downloads badge.
#include "converter_harness.h"
#include "media_fixtures.h"
#include "site_window.h"

using namespace converter_harness;

namespace {

class ConverterFromSite : public ::testing::Test, protected testenv::SiteWindow {
protected:
    void SetUp() override
    {
        install_managed_ffmpeg();
        ASSERT_TRUE(open_window());
        ASSERT_TRUE(testenv::wait_until([&] { return evaluate("window.__v5 === true").toBool(); }));
    }
    void TearDown() override
    {
        close_all();
        close_window();
    }

    // Visits a tool page and waits until the services page with the page script is back.
    void visit(const QString &path)
    {
        win->load_url(shell::URL() + path);
        ASSERT_TRUE(testenv::wait_until([&] {
            return win->current_url() == shell::URL() + "/ServicesPage.php" &&
                   evaluate("window.__v5 === true && !!document.getElementById('v5-dl-badge')").toBool();
        }));
    }
};

TEST_F(ConverterFromSite, ToolPagesOpenTheirWindowsOnce)
{
    visit("/ClipMorph.php");
    ASSERT_TRUE(testenv::wait_until([] { return _instance("video") != nullptr; }));
    ConverterWindow *video = _instance("video");
    EXPECT_EQ(video->windowTitle(), "ClipMorph");
    EXPECT_TRUE(video->isVisible());

    video->close(); // nothing runs: it goes
    ASSERT_TRUE(testenv::wait_until([] { return _instance("video") == nullptr; }));
    visit("/ClipMorph.php");
    ASSERT_TRUE(testenv::wait_until([] { return _instance("video") != nullptr; }));
    video = _instance("video");

    // A second visit brings the same window back, also from minimised.
    video->showMinimized();
    ASSERT_TRUE(testenv::wait_until([&] { return video->isMinimized(); }));
    visit("/ClipMorph.php");
    EXPECT_TRUE(testenv::wait_until([&] { return !video->isMinimized() && video->isVisible(); }));
    EXPECT_EQ(_instance("video"), video);
    int converters = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        converters += qobject_cast<ConverterWindow *>(w) != nullptr;
    EXPECT_EQ(converters, 1);

    visit("/ClipShrink.php");
    ASSERT_TRUE(testenv::wait_until([] { return _instance("compress") != nullptr; }));
    EXPECT_NE(_instance("compress"), video);
    EXPECT_EQ(_instance("video"), video);
}

TEST_F(ConverterFromSite, AFinishedConversionCountsInTheDownloadsBadge)
{
    EXPECT_EQ(evaluate("document.getElementById('v5-dl-badge').textContent").toString(), "0");
    visit("/ToneMorph.php");
    ASSERT_TRUE(testenv::wait_until([] { return _instance("audio") != nullptr; }));
    ConverterWindow *audio = _instance("audio");
    const QString wav = media_fixtures::make_wav(testenv::home() + "/media", "it's here.wav");
    FileRow *entry = add_through_dialog(audio, {wav}).value(0);
    ASSERT_TRUE(entry);
    click(button(entry, "ogg"));
    ASSERT_TRUE(testenv::wait_until([&] { return entry->state("ogg") == ButtonState::done; }));
    EXPECT_TRUE(testenv::wait_until(
        [&] { return evaluate("document.getElementById('v5-dl-badge').textContent").toString() == "1"; }));
    // The page lists it under its exact name and path.
    const QString path = core::downloads_dir() + "/it's here.ogg";
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(evaluate("JSON.stringify(window.__v5_downloads || [])").toString().contains("it's here.ogg"))
        << evaluate("JSON.stringify(window.__v5_downloads || [])").toString().toStdString();
}

} // namespace
