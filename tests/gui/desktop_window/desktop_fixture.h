// The real main window (build_window) against the development site at the built-in URL,
// with the trace lines of standard output readable by the test.
#pragma once

#include "devsite.h"
#include "shell/window.h"
#include "test_env.h"

#include <QApplication>
#include <QTemporaryFile>
#include <QTest>
#include <QWebEnginePage>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace desktop {

// Standard output (where trace lines go) into a file the test reads.
class CapturedStdout {
public:
    CapturedStdout()
    {
        file_.open();
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(file_.handle(), STDOUT_FILENO);
    }
    ~CapturedStdout() { restore(); }
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    QString text()
    {
        std::fflush(stdout);
        return QString::fromUtf8(testenv::read_file(file_.fileName()));
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

class DesktopWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site.start(8470)) << "the built-in site port 8470 is taken";
        win = window::build_window();
        win->show();
        ASSERT_TRUE(wait_loaded("/"));
    }
    void TearDown() override
    {
        delete win;
        site.stop();
        out.restore();
        if (HasFailure())
            std::fputs(out.text().toUtf8().constData(), stdout);
    }

    // Waits for the page-loaded line of a path of the site, `count` times in all.
    bool wait_loaded(const QString &path, int count = 1)
    {
        const QString line = "[LAUNCHER] page loaded: " + window::URL() + path + "\n";
        return testenv::wait_until([&] { return out.text().count(line) >= count; });
    }

    // Loads a site page and waits until the page script has set it up.
    void open_page(const QString &path)
    {
        win->load_url(window::URL() + path);
        ASSERT_TRUE(wait_loaded(path));
        ASSERT_TRUE(testenv::wait_until([&] {
            return evaluate("typeof window.__v5_track_download").toString() == "function";
        })) << path.toStdString();
    }

    QVariant evaluate(const QString &script)
    {
        QVariant result;
        bool done = false;
        win->page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        testenv::wait_until([&] { return done; });
        return result;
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

    CapturedStdout out;
    devsite::DevSite site;
    window::MainWindow *win = nullptr;
};

} // namespace desktop
