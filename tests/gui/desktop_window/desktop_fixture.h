// The real main window (build_window) against the development site at the built-in URL,
// with the trace lines of standard output readable by the test.
#pragma once

#include "site_window.h"
#include "test_env.h"

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>
#include <gtest/gtest.h>

namespace desktop {

class DesktopWindow : public ::testing::Test, protected testenv::SiteWindow {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(open_window());
        ASSERT_TRUE(wait_loaded("/"));
    }
    void TearDown() override
    {
        close_window();
        out.restore_and_show_on_failure();
    }

    // Waits for the page-loaded line of a path of the site, `count` times in all.
    bool wait_loaded(const QString &path, int count = 1)
    {
        const QString line = loaded_line(shell::URL() + path) + "\n";
        return testenv::wait_until([&] { return out.text().count(line) >= count; });
    }

    // Loads a site page and waits until the page script has set it up.
    void open_page(const QString &path)
    {
        win->load_url(shell::URL() + path);
        ASSERT_TRUE(wait_loaded(path));
        ASSERT_TRUE(testenv::wait_until([&] {
            return evaluate("typeof window.__v5_track_download").toString() == "function";
        })) << path.toStdString();
    }

    // Top-level windows on screen other than the main window.
    int other_visible_windows() const
    {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != win && w->isVisible())
                ++n;
        return n;
    }

    testenv::CapturedStdout out;
};

// The same window on the screen and active, for cases that send it real key and mouse events.
class ActiveDesktopWindow : public DesktopWindow {
protected:
    void SetUp() override
    {
        DesktopWindow::SetUp();
        if (HasFatalFailure())
            return;
        // Asked for before the window is on the screen, the focus goes nowhere.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win, 20000));
        win->activateWindow();
        QApplication::setActiveWindow(win);
        ASSERT_TRUE(QTest::qWaitForWindowActive(win, 20000));
    }

    // The widget that receives the keyboard and the mouse in a web view.
    QWidget *target() { return win->focusProxy() ? win->focusProxy() : win; }
};

} // namespace desktop
