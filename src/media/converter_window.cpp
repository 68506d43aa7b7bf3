#include "media/converter_window.h"

#include "core/trace.h"

namespace converter_window {

void open_converter(const QString &type)
{
    // The converter windows are not built yet; say which one was asked for.
    core::trace(QStringLiteral("[CONVERT] open_converter(%1): converter windows are not available yet").arg(type));
}

} // namespace converter_window
