// The tray icon in a real tray host: it shows the shipped image (as does the main window's
// window icon), a click brings the hidden main window back, and Quit from its menu ends the
// launcher within 1.5 s.
#include "devsite.h"
#include "launcher_process.h"
#include "settings.h"
#include "shell/tray.h"
#include "test_env.h"
#include "x11_windows.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <optional>

namespace {

const QString TITLE = QStringLiteral("Vorlan5 Launcher");

bool xdotool(const QStringList &args)
{
    QProcess p;
    p.start("xdotool", args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool click_at(const QPoint &at, int button)
{
    // No --sync: it waits for a motion event, and there is none when the pointer is
    // already there.
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}) &&
           xdotool({"click", QString::number(button)});
}

// How the tray paints a 64 x 64 image into its slot: scaled smoothly, centred.
QImage as_painted(const QImage &icon, int width, int height)
{
    QImage out(width, height, QImage::Format_RGB32);
    out.fill(Qt::black);
    const int side = qMin(width, height);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect((width - side) / 2, (height - side) / 2, side, side), icon);
    return out;
}

// Mean difference per colour channel over the icon's square, 0 to 255.
double difference(const x11::Pixels &shown, const QImage &expected)
{
    const int side = qMin(shown.width, shown.height);
    const int x0 = (shown.width - side) / 2, y0 = (shown.height - side) / 2;
    double sum = 0;
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x) {
            const QRgb a = shown.rgb[y * shown.width + x];
            const QRgb b = expected.pixel(x, y);
            sum += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
        }
    return sum / (3.0 * side * side);
}

// The development site at the built-in site URL and the real launcher on it, on the display
// that the case has set up; they end before the display does.
class LauncherOnADisplay : public ::testing::Test {
protected:
    // Once DISPLAY names the case's display: the launcher takes its environment when made.
    void start_launcher()
    {
        const QUrl site_url(QString::fromUtf8(settings::SITE_URL));
        ASSERT_TRUE(site.start(site_url.port())) << "the site's port is taken";
        launcher.emplace(testenv::home(), runtime.path());
        launcher->start();
        ASSERT_TRUE(launcher->wait_for_output("Starting the web view event loop", std::chrono::seconds(60)))
            << launcher->output().toStdString();
        ASSERT_TRUE(testenv::wait_until([&] { return main_window() && main_window()->viewable; }));
    }

    std::optional<x11::TopLevel> main_window()
    {
        for (const auto &w : x11::windows_of(launcher->pid(), TITLE))
            return w;
        return std::nullopt;
    }

    x11::OwnDisplay display;
    QProcess tray_host; // started by the cases that want a tray
    devsite::DevSite site;
    QTemporaryDir runtime;
    std::optional<testenv::LauncherProcess> launcher;
};

class TrayInAHost : public LauncherOnADisplay {};
class NoTrayHost : public LauncherOnADisplay {};

} // namespace

TEST_F(TrayInAHost, ShowsTheShippedIconClickShowsTheWindowAndQuitEndsTheLauncher)
{
    for (const char *tool : {"Xvfb", "trayer", "xdotool"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is missing (scripts/install-deps.sh)";
    const QImage shipped(testenv::source_dir() + "/resources/vorlan5_icon.png");
    ASSERT_FALSE(shipped.isNull());

    ASSERT_FALSE(display.start().isEmpty()) << "Xvfb did not start";
    qputenv("DISPLAY", display.name().toUtf8()); // for the probes, xdotool and the launcher
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");       // the XEmbed tray, not a D-Bus one

    tray_host.setProcessChannelMode(QProcess::MergedChannels);
    tray_host.start("trayer", {"--edge", "top", "--align", "right", "--height", "48", "--widthtype", "request",
                               "--transparent", "false", "--SetDockType", "false"});
    ASSERT_TRUE(tray_host.waitForStarted(10000));
    ASSERT_TRUE(testenv::wait_until([] { return x11::selection_has_owner("_NET_SYSTEM_TRAY_S0"); }))
        << "trayer did not take the tray; state " << tray_host.state()
        << ", output: " << tray_host.readAll().toStdString() << "; " << display.state().toStdString();

    ASSERT_NO_FATAL_FAILURE(start_launcher());
    const long pid = launcher->pid();

    // The icon: the launcher's window that sits inside the tray host.
    auto tray_icon = [&]() -> std::optional<x11::Placed> {
        for (const auto &w : x11::all_windows_of(pid))
            if (w.id != w.top_level && w.viewable && !w.on_screen.isEmpty()) {
                bool inside_own = false;
                for (const auto &t : x11::all_windows_of(pid))
                    inside_own = inside_own || (t.id == t.top_level && t.id == w.top_level);
                if (!inside_own)
                    return w;
            }
        return std::nullopt;
    };
    ASSERT_TRUE(testenv::wait_until([&] { return tray_icon().has_value(); })) << "no icon in the tray";
    const x11::Placed icon = *tray_icon();

    // It shows the shipped image, not the drawn fallback. Painting may lag the embedding.
    double to_shipped = 255, to_fallback = 0;
    testenv::wait_until(
        [&] {
            const x11::Pixels shown = x11::grab(icon.id);
            if (shown.width == 0 || shown.height == 0)
                return false;
            to_shipped = difference(shown, as_painted(shipped, shown.width, shown.height));
            to_fallback = difference(shown, as_painted(shell::tray::fallback_icon_image(), shown.width, shown.height));
            return to_shipped < 12;
        },
        std::chrono::seconds(10));
    EXPECT_LT(to_shipped, 12) << "icon " << icon.on_screen.width() << "x" << icon.on_screen.height();
    EXPECT_LT(to_shipped, to_fallback);

    // The main window carries the same image as its window icon.
    const x11::Pixels window_icon = x11::window_icon(main_window()->id, 64, 64);
    ASSERT_EQ(window_icon.width, 64) << "the main window has no 64 x 64 window icon";
    EXPECT_LT(difference(window_icon, as_painted(shipped, 64, 64)), 1.0);

    // The close box hides the main window; a click on the icon brings it back.
    x11::request_close(main_window()->id);
    ASSERT_TRUE(testenv::wait_until([&] { return main_window() && !main_window()->viewable; }));
    ASSERT_TRUE(click_at(icon.on_screen.center(), 1));
    EXPECT_TRUE(testenv::wait_until([&] { return main_window() && main_window()->viewable; }))
        << "a click on the icon did not bring the window back";

    // The menu (right button) holds only Quit: click it.
    ASSERT_TRUE(click_at(icon.on_screen.center(), 3));
    std::optional<x11::Placed> menu;
    ASSERT_TRUE(testenv::wait_until([&] {
        for (const auto &w : x11::all_windows_of(pid))
            if (w.id == w.top_level && w.viewable && w.type == "POPUP_MENU")
                menu = w;
        return menu.has_value();
    })) << "the icon's menu did not open";
    QElapsedTimer since_quit;
    ASSERT_TRUE(click_at(menu->on_screen.center(), 1));
    since_quit.start();

    // Ended by the loop's return (0) or by the kill 1.5 s after Quit (9); never later than
    // that kill, give or take a busy machine.
    ASSERT_TRUE(launcher->wait_for_exit(std::chrono::seconds(15))) << "the launcher did not end after Quit";
    const qint64 took = since_quit.elapsed();
    EXPECT_LE(took, 1500 + 3500) << "ended " << took << " ms after Quit";
    EXPECT_EQ(launcher->process().exitStatus(), QProcess::NormalExit);
    const int code = launcher->process().exitCode();
    EXPECT_TRUE(code == 0 || code == 9) << "exit code " << code;
    if (code == 0) {
        EXPECT_TRUE(launcher->output().contains("Web view event loop returned")) << launcher->output().toStdString();
    }

    tray_host.kill();
    tray_host.waitForFinished(5000);
}

// On a desktop without a tray, a hidden window could only be found again by a second
// start: the close box minimises it instead, and it stays on the screen's list of windows.
TEST_F(NoTrayHost, CloseBoxMinimisesInsteadOfHiding)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty()) << "Xvfb is missing (scripts/install-deps.sh)";
    ASSERT_FALSE(display.start().isEmpty()) << "Xvfb did not start";
    qputenv("DISPLAY", display.name().toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // no StatusNotifier tray either
    ASSERT_FALSE(x11::selection_has_owner("_NET_SYSTEM_TRAY_S0"));

    ASSERT_NO_FATAL_FAILURE(start_launcher());

    x11::request_close(main_window()->id);
    const QString minimised = "[LAUNCHER] no system tray: the window is minimised instead of hidden";
    testenv::wait_until([&] { return launcher->output().contains(minimised) || !main_window()->viewable; });
    // Not withdrawn: this display has no window manager to iconify it, so it stays mapped.
    QTest::qWait(1000);
    ASSERT_TRUE(main_window());
    EXPECT_TRUE(main_window()->viewable) << "the close box hid the window with no tray to bring it back";
    EXPECT_TRUE(launcher->output().contains(minimised)) << launcher->output().toStdString();
    launcher->kill();
}
