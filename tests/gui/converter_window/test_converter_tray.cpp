// A converter's job that ends while its window is hidden is told in a real tray host
// (Debian's trayer), and a click on the message brings the window back. The program has a
// display of its own with the tray host in it, made before its QApplication: the shared
// display of the other window tests has no tray, and must not get one.
#include "converter_harness.h"
#include "isolation.h"
#include "media_fixtures.h"
#include "shell/tray.h"
#include "x11_windows.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace converter_harness;

namespace {

// The message balloon Qt shows for the icon where no notification service runs.
QWidget *balloon()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String("QBalloonTip"))
            return w;
    return nullptr;
}

QStringList texts_of(QWidget *w)
{
    QStringList texts;
    for (QLabel *l : w->findChildren<QLabel *>())
        texts << l->text();
    return texts;
}

class ConverterTrayNotice : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_managed_ffmpeg();
        ASSERT_TRUE(testenv::wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
            << "no tray on this display";
        icon = std::make_unique<QSystemTrayIcon>(shell::tray::launcher_icon());
        icon->show();
        shell::tray::announce_converter_ends(icon.get());
    }
    void TearDown() override
    {
        close_all();
        converter_window::set_end_notice({});
        icon.reset();
    }

    std::unique_ptr<QSystemTrayIcon> icon;
    QString media = testenv::home() + "/media dir \u00e9";
};

TEST_F(ConverterTrayNotice, AJobEndingWhileHiddenIsToldAndTheMessageBringsItBack)
{
    const QString wav = media_fixtures::make_wav(media, "tone.wav");
    ConverterWindow *win = open("audio");
    FileRow *entry = add_through_dialog(win, {wav}).value(0);
    ASSERT_TRUE(entry);
    click(button(entry, "flac"));
    win->close(); // converting: it only hides
    ASSERT_FALSE(win->isVisible());
    ASSERT_TRUE(testenv::wait_until([&] { return entry->state("flac") == ButtonState::done; }));

    ASSERT_TRUE(testenv::wait_until([] { return balloon() != nullptr; })) << "no message in the tray";
    QWidget *message = balloon();
    EXPECT_TRUE(texts_of(message).contains("tone.wav converted")) << texts_of(message).join(" | ").toStdString();
    EXPECT_TRUE(texts_of(message).contains("Vorlan5 Launcher"));
    EXPECT_FALSE(win->isVisible()); // it comes back only when asked

    QTest::mouseClick(message, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(testenv::wait_until([&] { return win->isVisible(); }));
    EXPECT_EQ(_instance("audio"), win);
}

TEST_F(ConverterTrayNotice, AFailureIsToldToo)
{
    const QString junk = media_fixtures::make_junk(media);
    ASSERT_FALSE(junk.isEmpty());
    ConverterWindow *win = open("audio");
    FileRow *entry = add_through_dialog(win, {junk}).value(0);
    ASSERT_TRUE(entry);
    click(button(entry, "mp3"));
    win->showMinimized();
    ASSERT_TRUE(testenv::wait_until([&] { return entry->state("mp3") == ButtonState::failed; }));
    ASSERT_TRUE(testenv::wait_until([] { return balloon() != nullptr; })) << "no message in the tray";
    EXPECT_TRUE(texts_of(balloon()).contains("junk.wav failed")) << texts_of(balloon()).join(" | ").toStdString();
}

} // namespace

// ---- the program's own display and tray host -----------------------------------------

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // On a display number of its own choosing: see testenv::start_xvfb.
    testenv::OwnXvfb xvfb = testenv::start_xvfb(1280, 1024, 0);
    if (xvfb.pid <= 0) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", xvfb.why.c_str());
        return 1;
    }
    ::setenv("DISPLAY", xvfb.display.c_str(), 1);
    ::unsetenv("XAUTHORITY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the XEmbed tray, not a D-Bus one
    int result = 1;
    {
        QApplication app(argc, argv);
        QProcess host;
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start("trayer", {"--edge", "top", "--align", "right", "--height", "48", "--widthtype", "request",
                              "--transparent", "false", "--SetDockType", "false"});
        if (!host.waitForStarted(10000) ||
            !testenv::wait_until([] { return x11::selection_has_owner("_NET_SYSTEM_TRAY_S0"); })) {
            std::fprintf(stderr, "trayer did not take the tray: %s\n", host.readAll().constData());
        } else {
            result = RUN_ALL_TESTS();
        }
        host.kill();
        host.waitForFinished(5000);
    }
    testenv::stop_xvfb(xvfb);
    return result;
}
