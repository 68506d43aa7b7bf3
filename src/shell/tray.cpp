#include "shell/tray.h"

#include "gui_style/window_look.h"
#include "media/converter_window.h"
#include "media/ffmpeg_job.h"
#include "platform/platform.h"
#include "settings.h"
#include "shell/window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <memory>
#include <thread>

namespace shell::tray {

namespace {

// Gives an ordinary shutdown 1.5 seconds, then kills the process; if the process ends sooner, this
// thread goes with it.
void _force_exit()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    platform::kill_self_with_code_9();
}

} // namespace

QString _resource_dir(const QString &program_dir, const QString &installed_dir)
{
    const QString icon = QStringLiteral("/vorlan5_icon.png");
    if (QFileInfo::exists(program_dir + icon) || installed_dir.isEmpty())
        return program_dir;
    const QString installed = QDir::cleanPath(program_dir + QLatin1Char('/') + installed_dir);
    return QFileInfo::exists(installed + icon) ? installed : program_dir;
}

QString icon_dir()
{
    const QString program_dir = QFileInfo(QString::fromStdString(platform::executable_path())).absolutePath();
    return _resource_dir(program_dir, QString::fromUtf8(settings::INSTALLED_RESOURCE_DIR));
}

QImage fallback_icon_image()
{
    QImage img(64, 64, QImage::Format_RGBA8888);
    img.fill(window_look::BLACK);
    const QColor yellow = window_look::YELLOW;
    // The bar: x 10..54, y 10..21, corners included.
    for (int y = 10; y <= 21; ++y)
        for (int x = 10; x <= 54; ++x)
            img.setPixelColor(x, y, yellow);
    // The slanted quadrilateral (38,21) (54,21) (32,54) (16,54), filled row by row between its
    // two slanted edges, edges and corners included.
    for (int y = 21; y <= 54; ++y) {
        const double t = (y - 21) / 33.0;
        const int left = qRound(38 + (16 - 38) * t);
        const int right = qRound(54 + (32 - 54) * t);
        for (int x = left; x <= right; ++x)
            img.setPixelColor(x, y, yellow);
    }
    return img;
}

QImage _load_icon_image(const QString &dir)
{
    const QString path = dir + QStringLiteral("/vorlan5_icon.png");
    if (QFileInfo::exists(path)) {
        QImage img(path);
        // A file that exists but cannot be decoded gives a null image and falls through to the
        // drawn icon.
        if (!img.isNull())
            return img.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGBA8888);
    }
    return fallback_icon_image();
}

QIcon launcher_icon()
{
    return QIcon(QPixmap::fromImage(_load_icon_image(icon_dir())));
}

void on_show(shell::MainWindow *win)
{
    if (!win)
        return;
    // Posted, so the menu action returns at once; dropped if the window is gone by then.
    QTimer::singleShot(0, win, [win] {
        try {
            win->show_window(); // shows, restores and raises
        } catch (...) {
        }
    });
}

void on_quit(shell::MainWindow *win)
{
    try {
        shell::set_force_quit();
    } catch (...) {
    }
    // Conversions and compressions end with the launcher, in the moments before it goes:
    // each job removes its half-written file, which the kill below would leave behind.
    ffmpeg_job::stop_all();
    try {
        if (win)
            win->destroy_window();
    } catch (...) {
    }
    std::thread(_force_exit).detach();
}

void announce_converter_ends(QSystemTrayIcon *icon)
{
    const QPointer<QSystemTrayIcon> shown(icon);
    const auto last_type = std::make_shared<QString>(); // whose window the message is about
    converter_window::set_end_notice([shown, last_type](const QString &type, const QString &text) {
        if (!shown || !shown->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable())
            return false;
        *last_type = type;
        shown->showMessage(shell::TITLE, text, QSystemTrayIcon::Information);
        return true;
    });
    QObject::connect(icon, &QSystemTrayIcon::messageClicked, icon, [last_type] {
        if (!last_type->isEmpty())
            converter_window::open_converter(*last_type);
    });
}

void start_tray(shell::MainWindow *win)
{
    QPointer<shell::MainWindow> target(win);
    QMetaObject::invokeMethod(
        qApp,
        [target] {
            if (!target)
                return;
            auto *icon = new QSystemTrayIcon(launcher_icon(), qApp);
            icon->setToolTip(shell::TITLE);
            auto *menu = new QMenu;
            QAction *quit = menu->addAction(QStringLiteral("Quit"));
            icon->setContextMenu(menu);
            QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                             [target](QSystemTrayIcon::ActivationReason reason) {
                                 if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                                     on_show(target);
                             });
            QObject::connect(quit, &QAction::triggered, icon, [icon, target] {
                icon->hide(); // the icon leaves the tray first, then the window goes
                on_quit(target);
            });
            icon->show();
            announce_converter_ends(icon);
        },
        Qt::QueuedConnection);
}

} // namespace shell::tray
