#include "app/already_running.h"

#include "shell/window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

namespace app {

AlreadyRunningBox::AlreadyRunningBox(QScreen *screen)
    : QMessageBox(QMessageBox::Information, shell::TITLE, QStringLiteral("Vorlan5 Launcher is already running."),
                  QMessageBox::Ok),
      screen_(screen)
{
}

void AlreadyRunningBox::showEvent(QShowEvent *event)
{
    // The box has its final size here, and is not on the screen yet.
    QMessageBox::showEvent(event);
    QScreen *screen = screen_ ? screen_ : QGuiApplication::primaryScreen();
    if (screen)
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

void show_already_running()
{
    AlreadyRunningBox box;
    box.exec();
}

} // namespace app
