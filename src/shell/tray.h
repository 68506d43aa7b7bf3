// The tray icon: Show on activation, Quit in its menu.
#pragma once

#include <QIcon>
#include <QImage>

class QSystemTrayIcon;

namespace shell {
class MainWindow;
}

namespace shell::tray {

// Starts the icon for the main window and returns at once. Callable from any thread; the
// icon itself lives on the GUI thread.
void start_tray(shell::MainWindow *win);

// Where vorlan5_icon.png and the other resources lie: beside the launcher's own binary in a
// build folder (the build copies them there) and in a self-updating installation; in a
// package-managed installation, the resource folder of its layout.
QString icon_dir();
// The folder of the two that holds the icon: `program_dir` first, then `installed_dir`
// (relative to it; empty: none); `program_dir` when neither does.
QString _resource_dir(const QString &program_dir, const QString &installed_dir);

// The 64 x 64 icon: vorlan5_icon.png from `dir` when it is there, else the drawn fallback.
QImage _load_icon_image(const QString &dir);
QImage fallback_icon_image();

// The icon of the tray and of every launcher window.
QIcon launcher_icon();

// Show: brings the main window back on the GUI thread's loop and returns at once.
void on_show(shell::MainWindow *win);
void on_quit(shell::MainWindow *win);

// A converter window's job that ends out of sight is told as a message of `icon`; a click
// on the message brings that window back. GUI thread.
void announce_converter_ends(QSystemTrayIcon *icon);

} // namespace shell::tray
