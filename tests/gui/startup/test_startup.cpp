// Start-up in-process: the log's form, the milestones, the failure guard and its crash
// window, and the main window's close and destroy.
#include "app/already_running.h"
#include "app/crash_window.h"
#include "app/log.h"
#include "app/startup.h"
#include "core/paths.h"
#include "shell/window_p.h"
#include "site_window.h"
#include "test_env.h"
#include "web/api.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Drives the launcher's start-up code inside the test process and judges it by what reaches the
// log file, the screen and the clipboard. The start-sequence tests open the log first, pass
// run_start_sequence a set of steps that record their calls or throw, then read the log back as
// messages. The start sequence and the crash window block in an event loop until something ends
// it, so timers queued beforehand do the clicking and closing from inside. The force-quit flag is
// shared by the whole process and the last test needs it unset, which is why cases must run in
// separate processes.
QString open_test_log()
{
    QDir().mkpath(testenv::home() + "/Documents");
    const QString path = core::log_file();
    EXPECT_TRUE(app::open_log(path));
    return path;
}

// The log's records: the message of each, continuation lines joined back with "\n".
QStringList log_messages(const QString &path)
{
    const QString text = QString::fromUtf8(testenv::read_file(path));
    // The match takes in the space after the level, so its length is the whole prefix and mid()
    // leaves the bare message.
    static const QRegularExpression head(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[[A-Z]+\] )");
    QStringList messages;
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        const auto m = head.match(line);
        if (m.hasMatch())
            messages << line.mid(m.capturedLength());
        else if (!messages.isEmpty())
            messages.last() += QLatin1Char('\n') + line;
    }
    // The file's closing CRLF makes split() yield a last empty piece, which the loop adds as a
    // newline: "first\r\n" is read as "first\n" and cut back to "first".
    if (!messages.isEmpty() && messages.last().endsWith(QLatin1Char('\n')))
        messages.last().chop(1);
    return messages;
}

// The steps hold calls by reference, so the list must outlive them.
app::StartSteps recording_steps(QStringList &calls)
{
    app::StartSteps steps;
    steps.run_update_window = [&calls] { calls << "update window"; };
    steps.build_window = [&calls] {
        calls << "build window";
        auto *win = new shell::MainWindow(new LauncherApi);
        // Quit as the tray would, once the loop runs.
        QTimer::singleShot(50, win, [win] {
            // The flag goes first, because without it a close only hides the window and the loop
            // would have no reason to end.
            shell::set_force_quit();
            win->destroy_window();
        });
        return win;
    };
    // Recorded only for a non-null window, so the expected call list also proves that the built
    // window was handed on.
    steps.start_tray = [&calls](shell::MainWindow *win) {
        if (win)
            calls << "tray";
    };
    return steps;
}

} // namespace

TEST(StartupLog, RecordsHaveTheStampLevelAndCrLfForm)
{
    const QString path = open_test_log();
    app::p(QStringLiteral("first"));
    app::p(QStringLiteral("two\nlines"));
    qDebug("from qt %d", 5);

    const QByteArray bytes = testenv::read_file(path);
    const QRegularExpression form("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\[INFO\\] first\r\n"
                                  "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\[INFO\\] two\r\nlines\r\n"
                                  "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\[DEBUG\\] from qt 5\r\n$");
    EXPECT_TRUE(form.match(QString::fromUtf8(bytes)).hasMatch()) << bytes.toStdString();
    // Flushed record by record: nothing waits in a buffer.
    EXPECT_FALSE(bytes.contains("\n\n"));
}

TEST(StartupSequence, MilestonesInOrderAndTheLoopReturnsAfterQuit)
{
    const QString path = open_test_log();
    QStringList calls;
    EXPECT_EQ(app::run_start_sequence(recording_steps(calls)), 0);

    EXPECT_EQ(calls, (QStringList{"update window", "build window", "tray"}));
    const QStringList expected{
        "=== Vorlan5 Launcher starting ===",     "Packaged build: False",
        "Web view back end: Qt 5 (QtWebEngine)", QString(),
        "Qt5: setQuitOnLastWindowClosed(False)", "Starting the web view event loop (Qt 5)",
        "Web view event loop returned",
    };
    QStringList milestones = log_messages(path);
    // QtWebEngine's own notes land in the log too; only our milestones are compared.
    milestones.erase(std::remove_if(milestones.begin(), milestones.end(),
                                    [](const QString &m) { return m.startsWith("Sandboxing"); }),
                     milestones.end());
    ASSERT_EQ(milestones.size(), expected.size()) << milestones.join(" | ").toStdString();
    for (int i = 0; i < expected.size(); ++i) {
        if (!expected[i].isEmpty()) {
            EXPECT_EQ(milestones[i], expected[i]);
        }
    }
    EXPECT_TRUE(milestones[3].startsWith("Web view loaded: QtWebEngine 5."));
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

TEST(StartupSequence, FailureWhileBuildingShowsTheSameReportAndCopiesIt)
{
    const QString path = open_test_log();
    app::StartSteps steps;
    steps.run_update_window = [] {};
    // The return type is spelled out because a lambda that only throws would deduce void.
    steps.build_window = []() -> shell::MainWindow * { throw std::runtime_error("injected failure"); };

    QString shown_report, clipboard_text, button_after_click, button_later;
    bool read_only_kept = false;
    bool checked = false;
    // Drive the crash window from inside its own loop.
    std::function<void()> drive = [&] {
        app::CrashWindow *crash = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<app::CrashWindow *>(w); c && c->isVisible())
                crash = c;
        // The crash window may not be up on the first turn, so this tries again every 20 ms. Being
        // a named std::function lets drive pass itself to the timer.
        if (!crash) {
            QTimer::singleShot(20, drive);
            return;
        }
        EXPECT_EQ(crash->windowTitle(), QString::fromUtf8("Vorlan5 Launcher \u2014 Error"));
        auto *report = crash->findChild<QPlainTextEdit *>("report");
        shown_report = report->toPlainText();
        QTest::keyClicks(report, "typed");
        read_only_kept = report->toPlainText() == shown_report;
        EXPECT_EQ(report->lineWrapMode(), QPlainTextEdit::NoWrap);

        // Other text is put on the clipboard first, so a later match can only come from the click
        // on the copy button.
        QApplication::clipboard()->setText("something else");
        QTest::mouseClick(crash->copy_button(), Qt::LeftButton);
        clipboard_text = QApplication::clipboard()->text();
        button_after_click = crash->copy_button()->text();
        testenv::wait_until([&] { return crash->copy_button()->text() == "Copy Error"; }, std::chrono::seconds(10));
        button_later = crash->copy_button()->text();
        checked = true;
        // Closing ends the crash window's loop, so everything read from the window has to be
        // collected before this click.
        QTest::mouseClick(crash->close_button(), Qt::LeftButton);
    };
    QTimer::singleShot(0, drive);

    // The sequence returns 0 even though a step threw: the failure is reported in the window and
    // the log, not in the result.
    EXPECT_EQ(app::run_start_sequence(steps), 0);
    ASSERT_TRUE(checked);

    const QStringList messages = log_messages(path);
    ASSERT_FALSE(messages.isEmpty());
    // The report spans several lines without stamps, which log_messages has joined into this one
    // last record.
    ASSERT_TRUE(messages.last().startsWith("CRASH:\n")) << messages.last().toStdString();
    const QString logged_report = messages.last().mid(QStringLiteral("CRASH:\n").size());
    EXPECT_TRUE(logged_report.contains("build_window"));
    EXPECT_TRUE(logged_report.contains("std::runtime_error: injected failure"));
    EXPECT_EQ(shown_report, logged_report);
    EXPECT_TRUE(read_only_kept);
    EXPECT_EQ(clipboard_text, logged_report);
    EXPECT_EQ(button_after_click, "Copied!");
    EXPECT_EQ(button_later, "Copy Error");
}

TEST(CrashWindow, CloseBoxReturnsWhileCopiedIsShowing)
{
    bool closed = false;
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<app::CrashWindow *>(w)) {
                QTest::mouseClick(c->copy_button(), Qt::LeftButton);
                // Closes straight after the copy click, while the label's timer is still pending.
                closed = c->close(); // what the window's own close box does
            }
    });
    app::_show_error(QStringLiteral("line one\nline two"));
    EXPECT_TRUE(closed);
    // The pending "Copy Error" timer died with the window; running it must not crash.
    QTest::qWait(2200);
}

TEST(MainWindowClose, ClosingHidesUntilForceQuitThenCloses)
{
    ASSERT_FALSE(shell::force_quit_set()) << "run each case in its own process (ctest does)";
    testenv::CapturedStdout out;
    QPointer<shell::MainWindow> win = new shell::MainWindow(new LauncherApi);
    win->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
    // With a tray the close hides the window; without one, where a hidden window could only
    // be found by a second start, it is minimised and stays in the taskbar.
    const struct {
        bool tray;
        bool visible, minimised;
    } cases[] = {{true, false, false}, {false, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tray ? "with a tray" : "without a tray");
        shell::detail::set_tray_check([tray = c.tray] { return tray; });
        EXPECT_FALSE(win->close());
        ASSERT_TRUE(win);
        EXPECT_EQ(win->isVisible(), c.visible);
        EXPECT_EQ(win->isMinimized(), c.minimised);
        EXPECT_EQ(out.text().contains("[LAUNCHER] no system tray: the window is minimised instead of hidden"), !c.tray);

        win->show_window();
        EXPECT_TRUE(win->isVisible());
        EXPECT_FALSE(win->isMinimized());
    }
    shell::detail::set_tray_check({});

    shell::set_force_quit();
    bool timed_out = false;
    QObject::connect(win, &shell::MainWindow::destroyed_for_good, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // Destroy from another thread, as the tray does.
    std::thread([w = win.data()] { w->destroy_window(); }).join();
    QTimer::singleShot(10000, qApp, [&timed_out] {
        timed_out = true;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_FALSE(timed_out) << "the loop should return because the window was destroyed";
    QTest::qWait(50);
    EXPECT_FALSE(win) << "the window is deleted after a close that went through";
}

// A second start's notice stands in the middle of the screen, not at the corner of a
// hidden owner.
TEST(AlreadyRunningBox, CentredOnTheScreenWithItsWords)
{
    app::AlreadyRunningBox box;
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(box.windowTitle(), "Vorlan5 Launcher");
    EXPECT_EQ(box.text(), "Vorlan5 Launcher is already running.");
    EXPECT_EQ(box.icon(), QMessageBox::Information);
    EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint off = box.geometry().center() - screen.center();
    EXPECT_LE(off.manhattanLength(), 2) << "box at " << box.x() << "," << box.y() << " size " << box.width() << "x"
                                        << box.height();
    box.button(QMessageBox::Ok)->click();
    EXPECT_FALSE(box.isVisible());
}
