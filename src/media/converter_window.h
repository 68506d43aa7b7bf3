// Native converter windows, one per accept type.
#pragma once

#include <QString>

namespace converter_window {

// Opens the converter window of the accept type, or brings the open one to the front.
// Callable from any thread.
void open_converter(const QString &type);

} // namespace converter_window
