/*
 * Runs the real window against the local site and gives tests two ways to look at it: script
 * results from its page and the trace lines it prints. Script results come back through a
 * callback, so the waits keep the event loop turning. Standard output is redirected at descriptor
 * level, which also catches output that bypasses stdio.
 */
#include "site_window.h"

#include "test_env.h"

#include <QWebEnginePage>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace testenv {

QVariant evaluate(QWebEnginePage *page, const QString &script, std::chrono::milliseconds timeout)
{
    // The callback may come after a timeout: it fills shared state, never this frame's.
    auto state = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    page->runJavaScript(script, [state](const QVariant &v) {
        state->second = v;
        state->first = true;
    });
    wait_until([&] { return state->first; }, timeout);
    return state->second;
}

CapturedStdout::CapturedStdout()
{
    file_.open();
    // Text still buffered belongs to the old output; without this flush it would land in the file.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(file_.handle(), STDOUT_FILENO);
}

void CapturedStdout::restore()
{
    // The destructor calls this again after an explicit restore, so the second call must do
    // nothing.
    if (saved_ < 0)
        return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
}

void CapturedStdout::restore_and_show_on_failure()
{
    restore();
    if (::testing::Test::HasFailure())
        std::fputs(text().toUtf8().constData(), stdout);
}

QString CapturedStdout::text()
{
    std::fflush(stdout);
    return QString::fromUtf8(read_file(file_.fileName()));
}

::testing::AssertionResult SiteWindow::open_window()
{
    if (!site.start(8470))
        return ::testing::AssertionFailure() << "the built-in site port 8470 is taken";
    win = shell::build_window();
    win->show();
    return ::testing::AssertionSuccess();
}

void SiteWindow::close_window()
{
    delete win;
    win = nullptr;
    site.stop();
}

QVariant SiteWindow::evaluate(const QString &script)
{
    return testenv::evaluate(win->page(), script);
}

bool SiteWindow::wait_js(const QString &expr, std::chrono::milliseconds timeout)
{
    // The double negation turns any value into a boolean: a non-empty string gives true, null
    // gives false.
    return wait_until([&] { return evaluate("!!(" + expr + ")").toBool(); }, timeout);
}

} // namespace testenv
