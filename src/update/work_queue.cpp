#include "update/work_queue.h"

#include "core/trace.h"

namespace updater {

WorkQueue::WorkQueue() : thread_(start_owned_thread([this] { work(); })) {}

WorkQueue::~WorkQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        closing_ = true;
        jobs_.clear();
        waiting_ = 0;
    }
    more_.notify_one();
    thread_->wait();
}

void WorkQueue::post(std::function<void()> job, std::size_t bytes)
{
    std::unique_lock<std::mutex> lock(m_);
    // With 3 MiB waiting, a 2 MiB job waits; an empty deque takes a job of any size, which could
    // otherwise wait forever.
    const auto room = [&] { return waiting_ + bytes <= MAX_WAITING || jobs_.empty() || stopped_; };
    if (!room()) {
        ++posting_;
        done_.wait(lock, room);
        --posting_;
    }
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
    if (stopped_)
        return;
    jobs_.emplace_back(std::move(job), bytes);
    waiting_ += bytes;
    // The worker sleeps only on an empty deque, so later jobs need no signal.
    if (jobs_.size() == 1)
        more_.notify_one();
}

void WorkQueue::drain()
{
    std::unique_lock<std::mutex> lock(m_);
    // A running job has already left the deque, hence the second test.
    const auto idle = [&] { return jobs_.empty() && !running_; };
    if (!idle()) {
        ++draining_;
        done_.wait(lock, idle);
        --draining_;
    }
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

void WorkQueue::stop()
{
    std::lock_guard<std::mutex> lock(m_);
    stopped_ = true;
}

bool WorkQueue::stopped() const
{
    std::lock_guard<std::mutex> lock(m_);
    return stopped_;
}

void WorkQueue::work()
{
    // The jobs' trace lines go out in batches, and all of them before this thread waits.
    core::TraceHold hold;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        if (jobs_.empty()) {
            // A job posted during the flush is not missed: the wait tests the deque before
            // sleeping.
            lock.unlock();
            core::TraceHold::flush();
            lock.lock();
            more_.wait(lock, [&] { return !jobs_.empty() || closing_; });
        }
        if (closing_)
            return;
        auto [job, bytes] = std::move(jobs_.front());
        jobs_.pop_front();
        waiting_ -= bytes;
        running_ = true;
        lock.unlock();
        std::exception_ptr failed;
        try {
            job();
        } catch (...) {
            failed = std::current_exception();
        }
        job = nullptr; // what it holds goes before the queue counts it done
        lock.lock();
        running_ = false;
        if (failed) {
            failure_ = failed;
            stopped_ = true;
        }
        if (stopped_) {
            jobs_.clear();
            waiting_ = 0;
        }
        // Woken only when what they wait for may have come: not after every job.
        if ((draining_ > 0 && jobs_.empty()) || (posting_ > 0 && waiting_ <= MAX_WAITING / 2) || stopped_)
            done_.notify_all();
    }
}

} // namespace updater
