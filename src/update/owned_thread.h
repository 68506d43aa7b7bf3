// A thread that one object of the update run starts and joins itself (wait()), for work
// that lives as long as that object: a pipeline stage of one run.
#pragma once

#include <QThread>
#include <memory>
#include <stdexcept>
#include <utility>

namespace updater {

// Started at once. Throws when the system gives no thread, so that the run fails instead of
// waiting for a stage that never runs.
template <typename Work> std::unique_ptr<QThread> start_owned_thread(Work &&work)
{
    std::unique_ptr<QThread> thread(QThread::create(std::forward<Work>(work)));
    thread->start();
    // A failed start leaves the thread neither running nor finished.
    if (!thread->isRunning() && !thread->isFinished())
        throw std::runtime_error("cannot start a thread");
    return thread;
}

} // namespace updater
