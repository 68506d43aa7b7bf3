#include "shell/bring_back.h"

#include <QWidget>

namespace shell {

void bring_back(QWidget *w)
{
    if (!w)
        return;
    // Only the minimised flag goes: maximised or full-screen stays as it was. showNormal()
    // would drop those too.
    const Qt::WindowStates state = w->windowState();
    if (state & Qt::WindowMinimized)
        w->setWindowState((state & ~Qt::WindowMinimized) | Qt::WindowActive);
    w->show();
    w->raise();
    w->activateWindow();
}

} // namespace shell
