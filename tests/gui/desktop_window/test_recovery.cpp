// The way back from a dead end: the real main window's renderer killed (once: the page comes
// back by itself; twice within a short time: the launcher's error view with Reload), and a
// start while the site cannot be reached (the launcher's own view, which loads the site by
// itself once it answers, and opens converter windows meanwhile).
#include "desktop_fixture.h"
#include "media/converter_window.h"
#include "shell/window_error_view.h"
#include "shell/window_recovery.h"

#include <QPushButton>
#include <csignal>
#include <sys/types.h>

namespace {

shell::ErrorView *error_view_of(QWidget *win)
{
    return win->findChild<shell::ErrorView *>();
}

// A renderer of the page that runs now (a new one comes with each reload).
qint64 wait_renderer(QWebEnginePage *page, qint64 other_than)
{
    qint64 pid = 0;
    testenv::wait_until([&] {
        pid = page->renderProcessPid();
        return pid > 0 && pid != other_than;
    });
    return pid;
}

class RendererEnds : public desktop::DesktopWindow {};

} // namespace

TEST_F(RendererEnds, PageComesBackThenErrorViewWhenItEndsAgainSoon)
{
    const QString home_loaded = loaded_line(shell::URL() + "/") + "\n";
    ASSERT_TRUE(wait_js("typeof window.__v5_track_download === 'function'"));
    const qint64 first = wait_renderer(win->page(), 0);
    ASSERT_GT(first, 0);

    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    EXPECT_TRUE(testenv::wait_until([&] { return out.text().contains("[LAUNCHER] page renderer was killed"); }));
    EXPECT_TRUE(out.text().contains(": reloading")) << out.text().toStdString();
    // The page is back, with its chrome, in a renderer of its own.
    ASSERT_TRUE(testenv::wait_until([&] { return out.text().count(home_loaded) >= 2; }))
        << "the page was not loaded again";
    const qint64 second = wait_renderer(win->page(), first);
    ASSERT_GT(second, 0);
    EXPECT_TRUE(
        wait_js("typeof window.__v5_track_download === 'function' && !!document.getElementById('v5-launcher-bar')"));
    shell::ErrorView *view = error_view_of(win);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->isVisible());

    // Again within the short time: no reload loop, the launcher's own view instead.
    ASSERT_EQ(::kill(pid_t(second), SIGKILL), 0);
    ASSERT_TRUE(testenv::wait_until([&] { return view->isVisible(); })) << out.text().toStdString();
    EXPECT_TRUE(out.text().contains("again within 10 s: showing the error view")) << out.text().toStdString();
    EXPECT_EQ(view->kind(), shell::ErrorView::Kind::renderer_ended);
    EXPECT_EQ(view->primary_button()->text(), "Reload");
    EXPECT_TRUE(view->primary_button()->hasFocus());
    // It lies over the whole page.
    EXPECT_EQ(view->geometry(), win->rect());

    QTest::mouseClick(view->primary_button(), Qt::LeftButton);
    EXPECT_TRUE(testenv::wait_until([&] { return out.text().count(home_loaded) >= 3 && !view->isVisible(); }))
        << out.text().toStdString();
    EXPECT_TRUE(wait_js("typeof window.__v5_track_download === 'function'"));
}

namespace {

// The main window started while nothing answers on the site's port.
class SiteDown : public ::testing::Test, protected testenv::SiteWindow {
protected:
    void SetUp() override
    {
        win = shell::build_window();
        win->show();
    }
    void TearDown() override
    {
        close_window();
        out.restore_and_show_on_failure();
    }
    testenv::CapturedStdout out;
};

} // namespace

TEST_F(SiteDown, OwnViewOpensConvertersAndTheSiteLoadsByItselfOnceItAnswers)
{
    shell::ErrorView *view = error_view_of(win);
    ASSERT_TRUE(view);
    ASSERT_TRUE(testenv::wait_until([&] { return view->isVisible(); })) << out.text().toStdString();
    EXPECT_EQ(view->kind(), shell::ErrorView::Kind::unreachable);
    EXPECT_TRUE(out.text().contains("[LAUNCHER] site cannot be reached: " + shell::URL() + "/"))
        << out.text().toStdString();
    EXPECT_EQ(view->geometry(), win->rect());
    EXPECT_EQ(view->primary_button()->text(), "Retry");
    EXPECT_TRUE(testenv::wait_until([&] { return view->status().startsWith("Trying again in "); }))
        << view->status().toStdString();

    // Every control a keyboard and a screen reader can reach, named in words.
    QStringList names;
    for (QPushButton *b : view->tool_buttons()) {
        EXPECT_NE(b->focusPolicy() & Qt::TabFocus, 0) << b->text().toStdString();
        names << b->text();
    }
    EXPECT_EQ(names, (QStringList{"ClipMorph", "ToneMorph", "PixMorph", "ClipShrink"}));

    // A converter window opens from here, without the site.
    QTest::mouseClick(view->tool_buttons().at(0), Qt::LeftButton);
    ASSERT_TRUE(testenv::wait_until([] { return converter_window::_instance("video") != nullptr; }));
    EXPECT_EQ(converter_window::_instance("video")->windowTitle(), "ClipMorph");

    // The site comes up: the home page loads with no click, the view goes.
    ASSERT_TRUE(site.start(8470)) << "the built-in site port 8470 is taken";
    const QString home_loaded = loaded_line(shell::URL() + "/") + "\n";
    EXPECT_TRUE(testenv::wait_until([&] { return !view->isVisible(); }, std::chrono::seconds(30)))
        << out.text().toStdString();
    EXPECT_TRUE(wait_js("typeof window.__v5_track_download === 'function'"));
    EXPECT_EQ(win->current_url(), shell::URL() + "/");
    EXPECT_TRUE(out.text().contains("[LAUNCHER] loading the page again (site answers again)"))
        << out.text().toStdString();
}

TEST(RetryDelays, BackOffFromSecondsToAMinute)
{
    const int expected[] = {3, 5, 10, 20, 40, 60, 60, 60};
    for (int i = 0; i < int(std::size(expected)); ++i)
        EXPECT_EQ(shell::PageRecovery::retry_delay_s(i), expected[i]) << i;
}
