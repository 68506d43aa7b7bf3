// Console trace lines: "[TAG] message" on standard output, flushed at once.
#pragma once

#include <QString>

namespace core {

// Writes one line to standard output and flushes it. Safe from any thread; lines from
// different threads never interleave.
void trace(const QString &line);

} // namespace core
