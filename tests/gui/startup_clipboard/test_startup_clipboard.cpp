// "Copy Error" survives the program: after the crash report window has closed and its
// process has exited, another program still reads the report from the clipboard.
#include "test_env.h"
#include "x11_windows.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

QString between(const QString &text, const QString &begin, const QString &end)
{
    const int b = text.indexOf(begin);
    const int e = text.indexOf(end);
    if (b < 0 || e < b)
        return {};
    return text.mid(b + begin.size(), e - b - begin.size());
}

QString read_clipboard(const QProcessEnvironment &env)
{
    QProcess xclip;
    xclip.setProcessEnvironment(env);
    xclip.start("xclip", {"-selection", "clipboard", "-o"});
    if (!xclip.waitForFinished(15000)) {
        xclip.kill();
        xclip.waitForFinished(5000);
        return QStringLiteral("(xclip did not answer)");
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

} // namespace

TEST(CrashReportClipboard, TheCopiedReportOutlivesTheProcess)
{
    for (const char *tool : {"Xvfb", "dbus-run-session", "xfsettingsd", "xclip"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is missing (scripts/install-deps.sh)";

    x11::OwnDisplay display;
    ASSERT_FALSE(display.start().isEmpty()) << "Xvfb did not start";
    // Everything below, this process's X probes included, uses that display.
    qputenv("DISPLAY", display.name().toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", testenv::home());
    env.insert("DISPLAY", display.name());
    env.remove("DBUS_SESSION_BUS_ADDRESS");

    // Debian's clipboard manager (Xfce's settings daemon), on a session bus of its own and in
    // a process group of its own, so that it and what it started can be stopped together.
    QProcess manager;
    manager.setProcessEnvironment(env);
    manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    manager.start("setsid", {"dbus-run-session", "--", "xfsettingsd", "--no-daemon", "--disable-wm-check"});
    ASSERT_TRUE(manager.waitForStarted(10000));
    struct StopGroup {
        qint64 pgid;
        ~StopGroup() { ::kill(-static_cast<pid_t>(pgid), SIGKILL); }
    } stop_manager{manager.processId()};
    ASSERT_TRUE(
        testenv::wait_until([] { return x11::selection_has_owner("CLIPBOARD_MANAGER"); }, std::chrono::seconds(60)))
        << "no clipboard manager came up; " << display.state().toStdString();

    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(V5_CRASH_CHILD), QStringList());
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(child.waitForFinished(60000)) << "the crash window did not close";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const QString report = between(output, "REPORT-BEGIN\n", "\nREPORT-END");
    ASSERT_TRUE(report.contains("std::runtime_error: injected failure")) << output.toStdString();

    // The process that copied it is gone; the report is still there, whole.
    EXPECT_EQ(read_clipboard(env).toStdString(), report.toStdString());
}
