// Console trace lines: "[TAG] message" on standard output, flushed at once.
#pragma once

#include <QString>

namespace core {

// Writes one line to standard output and flushes it. Safe from any thread; lines from
// different threads never interleave.
void trace(const QString &line);

// While a hold lives, the lines this thread traces are written without a flush of their
// own: a run that traces a few lines for each of thousands of small files then costs one
// write for many lines instead of one for each. The holder flushes before it waits on
// anything (`flush`), so that no line is held back while nothing happens; the hold's end
// flushes too. Lines of other threads are flushed as always, and take the held ones along.
class TraceHold {
public:
    TraceHold();
    ~TraceHold();
    TraceHold(const TraceHold &) = delete;
    TraceHold &operator=(const TraceHold &) = delete;

    static void flush();
};

} // namespace core
