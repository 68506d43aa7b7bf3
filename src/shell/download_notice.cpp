#include "shell/download_notice.h"

#include "shell/window.h"
#include "web/download_script.h"

namespace shell {

void send_download_notice(const QString &name, qint64 size, const QString &path)
{
    if (MainWindow *win = main_window())
        win->evaluate_script(injector::download_notice_script(name, size, path));
}

} // namespace shell
