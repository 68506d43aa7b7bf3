/*
 * Writes trace lines to standard output under one lock shared with the explicit flushes, while a
 * count per thread decides whether a line is flushed at once.
 */
#include "core/trace.h"

#include <cstdio>
#include <mutex>

namespace core {

namespace {

std::mutex &trace_lock()
{
    static std::mutex lock;
    return lock;
}

// A count lets holds nest: when the inner of two ends, it drops from 2 to 1 and later lines stay
// unflushed.
thread_local int holds = 0;

} // namespace

void trace(const QString &line)
{
    // The line end is joined on first so that a single write carries the whole line.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard<std::mutex> guard(trace_lock());
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    if (holds == 0)
        std::fflush(stdout);
}

TraceHold::TraceHold()
{
    ++holds;
}

TraceHold::~TraceHold()
{
    --holds;
    flush();
}

void TraceHold::flush()
{
    std::lock_guard<std::mutex> guard(trace_lock());
    std::fflush(stdout);
}

} // namespace core
