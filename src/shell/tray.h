// The tray icon: Show on activation, Quit in its menu.
#pragma once

#include <QImage>

namespace window {
class MainWindow;
}

namespace tray {

// Starts the icon for the main window and returns at once. Callable from any thread; the
// icon itself lives on the GUI thread.
void start_tray(window::MainWindow *win);

// The 64 x 64 icon: vorlan5_icon.png from `dir` when it is there, else the drawn fallback.
QImage _load_icon_image(const QString &dir);
QImage fallback_icon_image();

void on_show(window::MainWindow *win);
void on_quit(window::MainWindow *win);

} // namespace tray
