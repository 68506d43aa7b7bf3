// The real main window (build_window) against the development site at the built-in URL, and
// what page tests do with it: run script in its page, read the trace lines it prints.
#pragma once

#include "devsite.h"
#include "shell/window.h"

#include <QString>
#include <QTemporaryFile>
#include <QVariant>
#include <chrono>
#include <gtest/gtest.h>

class QWebEnginePage;

namespace testenv {

// Runs `script` in the page and waits for its result (an invalid QVariant when none came).
QVariant evaluate(QWebEnginePage *page, const QString &script,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Sends the process's standard output (where trace lines go) to a file the test reads.
class CapturedStdout {
public:
    CapturedStdout();
    ~CapturedStdout() { restore(); }
    CapturedStdout(const CapturedStdout &) = delete;
    CapturedStdout &operator=(const CapturedStdout &) = delete;

    // Puts standard output back; what was captured stays readable.
    void restore();
    // Puts standard output back and, when the test failed, shows what was captured (gtest
    // writes its failure reports to standard output too).
    void restore_and_show_on_failure();
    QString text();

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

// The site on its built-in port (8470) and the main window on it. Mixed into a test's
// fixture, or used on its own.
class SiteWindow {
public:
    SiteWindow() = default;
    ~SiteWindow() { close_window(); }
    SiteWindow(const SiteWindow &) = delete;
    SiteWindow &operator=(const SiteWindow &) = delete;

    // Starts the site, then builds and shows the window.
    ::testing::AssertionResult open_window();
    // Destroys the window, then stops the site.
    void close_window();
    QVariant evaluate(const QString &script);
    // Waits until the expression is truthy in the page.
    bool wait_js(const QString &expr, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The trace line of a finished load of `url`.
    static QString loaded_line(const QString &url) { return "[LAUNCHER] page loaded: " + url; }

    devsite::DevSite site;
    shell::MainWindow *win = nullptr;
};

} // namespace testenv
