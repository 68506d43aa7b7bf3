#include "shell/high_dpi.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace shell {

void enable_high_dpi()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // 1.25 and 1.5 stay 1.25 and 1.5: rounding them to 1 or 2 is what makes text too small
    // or too large on the laptops most users have.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

} // namespace shell
