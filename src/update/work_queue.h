// Jobs done on a thread of its own, one after another in the order they were given: the
// update run hands each small file it has received to it, and receives the next while the
// file is written.
#pragma once

#include "update/owned_thread.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace updater {

class WorkQueue {
public:
    // What the jobs waiting may hold together before post() waits.
    static constexpr std::size_t MAX_WAITING = 4u * 1024 * 1024;

    WorkQueue();
    // Drops the jobs still waiting and waits for the one running.
    ~WorkQueue();
    WorkQueue(const WorkQueue &) = delete;
    WorkQueue &operator=(const WorkQueue &) = delete;

    // Queues a job that holds about `bytes` of memory; waits while the jobs waiting hold more
    // than a few MiB. Throws what an earlier job failed with. A queue that was stopped drops
    // the job.
    void post(std::function<void()> job, std::size_t bytes);
    // Waits until every job posted has run (or was dropped); then throws what a job failed
    // with, once.
    void drain();
    // From within a job: this job is the last, the ones waiting are dropped.
    void stop();
    // Whether a job stopped the queue. Valid after drain().
    bool stopped() const;

private:
    void work();

    mutable std::mutex m_;
    std::condition_variable more_, done_;
    std::deque<std::pair<std::function<void()>, std::size_t>> jobs_;
    std::size_t waiting_ = 0;
    bool running_ = false;
    int posting_ = 0;  // callers of post() waiting for room
    int draining_ = 0; // callers of drain() waiting
    bool stopped_ = false;
    bool closing_ = false;
    std::exception_ptr failure_;
    std::unique_ptr<QThread> thread_; // started by the constructor, joined by the destructor
};

} // namespace updater
