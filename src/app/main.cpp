#include "app/startup.h"
#include "core/fs_path.h"
#include "shell/high_dpi.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    core::use_utf8_file_names();
    shell::enable_high_dpi();
    // Ties the windows to vorlan5-launcher.desktop (its icon and name in docks and task
    // switchers on Wayland and KDE).
    QGuiApplication::setDesktopFileName(QStringLiteral("vorlan5-launcher"));
    // Background threads must not hold the process open, and nothing is torn down in a
    // particular order: leave at once with the start sequence's code.
    app::exit_quietly(app::main_entry(argc, argv));
}
