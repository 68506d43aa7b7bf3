// Scaling with the desktop: the launcher's high-DPI set-up, then the web view, the update,
// crash and converter windows at 100 %, 125 %, 150 % and 200 %. A scale is fixed when the
// application object is made, so each scale runs in a child process of this program, which
// runs the disabled AtScale cases on an X server of its own: one whose DPI gives the scale
// (144 DPI for 150 %, as a desktop set to 150 % has), and one at 96 DPI with
// QT_SCALE_FACTOR.
#include "app/crash_window.h"
#include "app/update_window.h"
#include "converter_harness.h"
#include "gui_style/window_look.h"
#include "isolation.h"
#include "shell/high_dpi.h"
#include "shell/window.h"
#include "test_env.h"
#include "web/api.h"
#include "x11_windows.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryFile>
#include <QWebEnginePage>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The launcher's set-up runs before main(), as main.cpp runs it before the application.
const bool high_dpi_set = (shell::enable_high_dpi(), true);

// The scale the parent set this child up for, and the X screen's size in device pixels.
double expected_scale()
{
    bool ok = false;
    const double s = qEnvironmentVariable("V5_EXPECT_SCALE").toDouble(&ok);
    return ok ? s : 1.0;
}

QSize device_screen()
{
    const QStringList wh = qEnvironmentVariable("V5_DEVICE_SCREEN").split(QLatin1Char('x'));
    return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

// Where the X server has the window: its size in device pixels.
QSize device_size(QWidget *w)
{
    for (const x11::Placed &p : x11::all_windows_of(getpid()))
        if (p.id == w->winId())
            return p.on_screen.size();
    return {};
}

void show_and_settle(QWidget *w)
{
    w->show();
    ASSERT_TRUE(testenv::wait_until([&] { return w->isVisible() && !device_size(w).isEmpty(); }));
    QTest::qWait(100);
}

// Every visible label and button text fits its widget, in the widget's own font.
void expect_texts_fit(QWidget *top, const char *what)
{
    int checked = 0;
    for (QLabel *l : top->findChildren<QLabel *>()) {
        if (!l->isVisibleTo(top) || l->text().isEmpty() || l->wordWrap() || l->textFormat() == Qt::RichText)
            continue;
        ++checked;
        for (const QString &line : l->text().split(QLatin1Char('\n'))) {
            const int need = l->fontMetrics().horizontalAdvance(line);
            EXPECT_LE(need, l->contentsRect().width())
                << what << ": label \"" << line.toStdString() << "\" at scale " << expected_scale();
        }
    }
    for (QPushButton *b : top->findChildren<QPushButton *>()) {
        if (!b->isVisibleTo(top) || b->text().isEmpty())
            continue;
        ++checked;
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->contentsRect().width())
            << what << ": button \"" << b->text().toStdString() << "\" at scale " << expected_scale();
    }
    EXPECT_GT(checked, 0) << what << ": no text was looked at";
}

// An X server of its own for one child, on a display number it picks itself (see
// testenv::start_xvfb). No authority file, as scripts/test.sh runs its own.
class OwnDisplay {
public:
    OwnDisplay(QSize screen, int dpi) : xvfb_(testenv::start_xvfb(screen.width(), screen.height(), dpi)) {}
    ~OwnDisplay() { testenv::stop_xvfb(xvfb_); }
    OwnDisplay(const OwnDisplay &) = delete;
    OwnDisplay &operator=(const OwnDisplay &) = delete;

    // ":N" once the server accepts connections; empty when it did not come up.
    QString wait_ready() const
    {
        if (xvfb_.pid <= 0)
            ADD_FAILURE() << "Xvfb did not start: " << xvfb_.why;
        return QString::fromStdString(xvfb_.display);
    }

private:
    testenv::OwnXvfb xvfb_;
};

} // namespace

// ---- at one scale (children) -----------------------------------------------------------

TEST(DISABLED_AtScale, WebViewPageSeesTheScale)
{
    ASSERT_TRUE(high_dpi_set);
    const double scale = expected_scale();
    EXPECT_DOUBLE_EQ(qApp->devicePixelRatio(), scale);
    shell::MainWindow win(new LauncherApi);
    win.resize(800, 600);
    show_and_settle(&win);
    bool loaded = false;
    QObject::connect(win.page(), &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
    win.setHtml("<p>scale</p>");
    ASSERT_TRUE(testenv::wait_until([&] { return loaded; }));
    QVariant ratio;
    bool answered = false;
    win.page()->runJavaScript("window.devicePixelRatio", [&](const QVariant &v) {
        ratio = v;
        answered = true;
    });
    ASSERT_TRUE(testenv::wait_until([&] { return answered; }));
    EXPECT_DOUBLE_EQ(ratio.toDouble(), scale);
    // The page is laid out in logical pixels: its width is the window's, not the device's.
    EXPECT_EQ(win.size(), QSize(800, 600));
    EXPECT_EQ(device_size(&win), QSize(qRound(800 * scale), qRound(600 * scale)));

    // The main window's 70 % is of the screen in logical pixels, so it stays 70 % of the
    // device's pixels too.
    const auto [w, h] = shell::_get_screen_size();
    ASSERT_FALSE(device_screen().isEmpty());
    EXPECT_EQ(w, qRound(device_screen().width() / scale));
    EXPECT_EQ(h, qRound(device_screen().height() / scale));
}

TEST(DISABLED_AtScale, UpdateAndCrashWindowsKeepTheirSizes)
{
    const double scale = expected_scale();
    app::UpdateWindow::Hooks hooks;
    hooks.start_run = [](updater::StatusFn, updater::ProgressFn, updater::DoneFn) {};
    hooks.abort_run = [] {};
    hooks.exit_process = [](int) {};
    app::UpdateWindow update(std::make_shared<app::DoneEvent>(), hooks);
    show_and_settle(&update);
    EXPECT_EQ(update.size(), QSize(app::UpdateWindow::WIDTH, app::UpdateWindow::HEIGHT));
    EXPECT_EQ(device_size(&update), QSize(qRound(420 * scale), qRound(220 * scale)));
    expect_texts_fit(&update, "update window");

    app::CrashWindow crash("RuntimeError: the report of a start-up failure\n  at step 3",
                           testenv::home() + "/log file.log");
    show_and_settle(&crash);
    EXPECT_EQ(device_size(&crash), QSize(qRound(crash.width() * scale), qRound(crash.height() * scale)));
    expect_texts_fit(&crash, "crash window");
}

TEST(DISABLED_AtScale, ConverterWindowsKeepTheirSizesAndButtonTexts)
{
    using namespace converter_window;
    const double scale = expected_scale();
    converter_harness::install_managed_ffmpeg();
    for (const QString type : {"video", "audio", "photo", "compress"}) {
        ConverterWindow *win = converter_harness::open(type);
        ASSERT_NE(win, nullptr) << type.toStdString();
        ASSERT_TRUE(testenv::wait_until([&] { return win->isVisible() && !device_size(win).isEmpty(); }));
        QTest::qWait(100);
        EXPECT_EQ(win->size(), QSize(800, 540)) << type.toStdString();
        EXPECT_EQ(device_size(win), QSize(qRound(800 * scale), qRound(540 * scale))) << type.toStdString();
        expect_texts_fit(win, qPrintable("converter window " + type));
    }
    converter_harness::close_all();

    // The drawn format buttons are the tightest: every label of every state in its font.
    for (auto it = FORMATS.begin(); it != FORMATS.end(); ++it) {
        if (it.key() == QLatin1String("compress"))
            continue; // its rows hold the compress controls, not format buttons
        for (const QString &fmt : it.value()) {
            QList<ButtonLook> looks;
            for (ButtonState s :
                 {ButtonState::ready, ButtonState::converting, ButtonState::done, ButtonState::failed}) {
                for (int pct : {0, 9, 99}) {
                    looks << button_look(s, fmt, pct);
                    for (bool hovering : {true, false})
                        if (auto h = hover_look(s, fmt, pct, hovering))
                            looks << *h;
                }
            }
            for (const ButtonLook &look : looks) {
                const QFontMetrics m(window_look::ui_font(7, look.bold));
                EXPECT_LE(m.horizontalAdvance(look.label), BTN_W) << look.label.toStdString() << " at " << scale;
                EXPECT_LE(m.height(), BTN_H) << look.label.toStdString() << " at " << scale;
            }
        }
    }
}

// ---- every scale -------------------------------------------------------------------------

TEST(HighDpi, EveryScaleInAChildOfItsOwn)
{
    const struct {
        double server_scale; // the X server's DPI is 96 times this, its screen 1920 x 1080 times this
        const char *qt_scale_factor;
        double expected;
    } cases[] = {
        {1.0, nullptr, 1.0}, {1.25, nullptr, 1.25}, {1.5, nullptr, 1.5}, {2.0, nullptr, 2.0}, {1.0, "1.5", 1.5}};
    for (const auto &c : cases) {
        const QString where = QStringLiteral("server at %1 DPI, QT_SCALE_FACTOR %2")
                                  .arg(96 * c.server_scale)
                                  .arg(c.qt_scale_factor ? c.qt_scale_factor : "unset");
        const QSize screen(qRound(1920 * c.server_scale), qRound(1080 * c.server_scale));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the launcher's own set-up and the server decide the scale.
        for (const char *name : {"QT_SCALE_FACTOR", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                 "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI", "QT_ENABLE_HIGHDPI_SCALING"})
            env.remove(name);
        if (c.qt_scale_factor)
            env.insert("QT_SCALE_FACTOR", c.qt_scale_factor);
        env.insert("V5_EXPECT_SCALE", QString::number(c.expected));
        env.insert("V5_DEVICE_SCREEN", QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()));
        OwnDisplay display(screen, qRound(96 * c.server_scale));
        const QString name = display.wait_ready();
        ASSERT_FALSE(name.isEmpty()) << "Xvfb did not start for " << where.toStdString();
        env.insert("DISPLAY", name);
        env.remove("XAUTHORITY");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_AtScale.*"});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForFinished(240000)) << where.toStdString();
        const QByteArray out = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << where.toStdString() << ":\n" << out.toStdString();
        EXPECT_TRUE(out.contains("[  PASSED  ] 3 tests")) << where.toStdString() << ":\n" << out.toStdString();
    }
}
