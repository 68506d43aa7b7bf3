// A second start while the running launcher's GUI thread is inside a long step (as in the
// update window's wait): the second start still ends with code 0, and the show request is
// carried out once the GUI thread is back in its loop.
#include "app/startup.h"
#include "platform/platform.h"
#include "shell/window.h"
#include "test_env.h"
#include "x11_windows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

struct SecondStart {
    bool notice_seen = false;
    bool ended = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    qint64 ms_after_ok = -1;
    QString output;
};

// Runs a real launcher that finds this process holding the lock, answers its notice, and
// waits (bounded) for it to end. Runs on a worker thread: QProcess's waits need no loop.
SecondStart run_second_start(const QString &runtime_dir)
{
    SecondStart result;
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", testenv::home());
    env.insert("XDG_RUNTIME_DIR", runtime_dir);
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    second.setProcessEnvironment(env);
    second.start(testenv::bin_dir() + "/vorlan5-launcher", QStringList());
    if (!second.waitForStarted(10000))
        return result;
    const long pid = static_cast<long>(second.processId());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && !result.notice_seen) {
        for (const auto &w : x11::windows_of(pid, shell::TITLE))
            if (w.viewable) {
                x11::request_close(w.id); // OK on the notice
                result.notice_seen = true;
            }
        if (!result.notice_seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    QElapsedTimer after_ok;
    after_ok.start();
    result.ended = second.waitForFinished(30000);
    if (result.ended) {
        result.ms_after_ok = after_ok.elapsed();
        result.status = second.exitStatus();
        result.code = second.exitCode();
    } else {
        second.kill();
        second.waitForFinished(10000);
    }
    result.output = QString::fromUtf8(second.readAllStandardOutput());
    return result;
}

} // namespace

TEST(SecondStartWhileBusy, EndsWithZeroAndTheWindowComesBackAfterTheStep)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs a display (xvfb-run)";
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    ASSERT_EQ(platform::acquire_single_instance(), platform::InstanceLock::acquired);
    app::start_show_server();

    // The running launcher's main window, hidden in the tray.
    QWidget main_window;
    main_window.setWindowTitle(shell::TITLE);
    main_window.resize(400, 300);
    main_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_window));
    main_window.hide();

    // The GUI thread now stays in one long step and runs no events until the second start
    // has ended (or a generous bound has passed).
    std::atomic<bool> done{false};
    SecondStart second;
    std::thread worker([&] {
        second = run_second_start(runtime.path());
        done = true;
    });
    QElapsedTimer busy;
    busy.start();
    while (!done && busy.elapsed() < 90000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ended_while_busy = done;
    worker.join();

    ASSERT_TRUE(second.notice_seen) << "the second start showed no notice";
    EXPECT_TRUE(ended_while_busy);
    ASSERT_TRUE(second.ended) << "the second start hung while the running launcher was busy";
    EXPECT_EQ(second.status, QProcess::NormalExit);
    EXPECT_EQ(second.code, 0);
    EXPECT_LE(second.ms_after_ok, 20000) << "waited far past its bound";
    EXPECT_FALSE(second.output.contains("===")) << "the second start wrote a milestone";
    EXPECT_FALSE(main_window.isVisible());

    // Back in the loop: the request that came in meanwhile is carried out.
    EXPECT_TRUE(testenv::wait_until([&] { return main_window.isVisible(); })) << "the show request was lost";
}
