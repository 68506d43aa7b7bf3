// Two real launchers on one display (with a tray host): the second one says so, brings the first one's hidden
// window back, and leaves without touching the first one's log.
#include "launcher_process.h"
#include "test_env.h"
#include "x11_windows.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const QString TITLE = QStringLiteral("Vorlan5 Launcher");

// A launcher whose standard output is a pipe that nobody reads any more, as with
// `vorlan5-launcher | true` once `true` has ended.
class ClosedPipeProcess : public QProcess {
public:
    explicit ClosedPipeProcess(int write_end) : write_end_(write_end) {}

protected:
    void setupChildProcess() override { dup2(write_end_, STDOUT_FILENO); }

private:
    int write_end_;
};

bool has_window(long pid, bool viewable)
{
    for (const auto &w : x11::windows_of(pid, TITLE))
        if (w.viewable == viewable)
            return true;
    return false;
}

// A display of the case's own with a tray host on it, so that the close box hides the window
// (without a tray it only minimises it); HOME's Documents folder; a runtime folder for the
// launchers of the case to share.
class OnADesktopWithATray : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(display.start().isEmpty()) << "Xvfb did not start";
        qputenv("DISPLAY", display.name().toUtf8());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the XEmbed tray, not a D-Bus one
        tray_host.start("trayer", {"--edge", "top", "--align", "right", "--height", "48", "--SetDockType", "false"});
        ASSERT_TRUE(tray_host.waitForStarted(10000)) << "trayer is missing (scripts/install-deps.sh)";
        ASSERT_TRUE(testenv::wait_until([] { return x11::selection_has_owner("_NET_SYSTEM_TRAY_S0"); }));
        QDir().mkpath(testenv::home() + "/Documents");
    }
    void TearDown() override
    {
        tray_host.kill();
        tray_host.waitForFinished(5000);
    }

    x11::OwnDisplay display;
    QProcess tray_host;
    QTemporaryDir runtime;
    const QString log_path = testenv::home() + "/Documents/Vorlan5Launcher.log";
};

class SecondStart : public OnADesktopWithATray {};
class LauncherProcessStreams : public OnADesktopWithATray {};

} // namespace

TEST_F(SecondStart, ShowsTheNoticeRestoresTheHiddenWindowAndExitsZero)
{
    testenv::LauncherProcess first(testenv::home(), runtime.path());
    first.start();
    ASSERT_TRUE(first.wait_for_output("Starting the web view event loop")) << first.output().toStdString();
    ASSERT_TRUE(testenv::wait_until([&] { return has_window(first.pid(), true); }));

    // The close box only hides the main window.
    for (const auto &w : x11::windows_of(first.pid(), TITLE))
        x11::request_close(w.id);
    ASSERT_TRUE(testenv::wait_until([&] { return has_window(first.pid(), false) && !has_window(first.pid(), true); }));
    EXPECT_EQ(first.process().state(), QProcess::Running);
    const QByteArray log_before = testenv::read_file(log_path);
    ASSERT_TRUE(log_before.contains("=== Vorlan5 Launcher starting ==="));

    testenv::LauncherProcess second(testenv::home(), runtime.path());
    second.start();
    // The notice is the second process's only window; answer it.
    ASSERT_TRUE(testenv::wait_until([&] { return has_window(second.pid(), true); }))
        << "no notice from the second launcher";
    for (const auto &w : x11::windows_of(second.pid(), TITLE))
        x11::request_close(w.id);
    ASSERT_TRUE(second.wait_for_exit());
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_FALSE(second.output().contains("===")) << "the second launcher wrote a milestone";

    EXPECT_TRUE(testenv::wait_until([&] { return has_window(first.pid(), true); }))
        << "the running launcher's window did not come back";
    // The second start neither emptied nor wrote the running launcher's log.
    EXPECT_TRUE(testenv::read_file(log_path).startsWith(log_before));
    EXPECT_EQ(first.process().state(), QProcess::Running);
    first.kill();
}

TEST_F(LauncherProcessStreams, StartsWithoutStandardStreamsAndLogsAsUsual)
{
    // As a windowed program starts: no standard output, no standard error.
    testenv::LauncherProcess launcher(testenv::home(), runtime.path());
    launcher.process().start("/bin/sh", {"-c", "exec \"$0\" >&- 2>&-", testenv::bin_dir() + "/vorlan5-launcher"});
    ASSERT_TRUE(launcher.process().waitForStarted(10000));

    ASSERT_TRUE(testenv::wait_until([&] {
        return testenv::read_file(log_path).contains("Starting the web view event loop");
    })) << testenv::read_file(log_path).toStdString();
    // Trace lines keep coming (page loads) and must not take the process down.
    QTest::qWait(1500);
    EXPECT_EQ(launcher.process().state(), QProcess::Running);
    EXPECT_TRUE(testenv::wait_until([&] { return has_window(launcher.pid(), true); }));
}

TEST_F(LauncherProcessStreams, StandardOutputIntoAClosedPipeNeverEndsIt)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]); // the reader is gone before the launcher writes its first line
    ClosedPipeProcess launcher(fds[1]);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", testenv::home());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    launcher.setProcessEnvironment(env);
    launcher.start(testenv::bin_dir() + "/vorlan5-launcher", QStringList());
    ASSERT_TRUE(launcher.waitForStarted(10000));
    close(fds[1]);

    // Every milestone goes to the log and then to the dead pipe: the first one used to end
    // the process with SIGPIPE (status 141 in a shell), so later milestones never came.
    EXPECT_TRUE(
        testenv::wait_until([&] { return testenv::read_file(log_path).contains("Starting the web view event loop"); },
                            std::chrono::seconds(60)))
        << testenv::read_file(log_path).toStdString();
    EXPECT_TRUE(testenv::wait_until([&] { return has_window(launcher.processId(), true); }));
    EXPECT_EQ(launcher.state(), QProcess::Running) << "exit status " << launcher.exitStatus();
    launcher.kill();
    launcher.waitForFinished(10000);
}
