#include "media/conversion_job.h"

#include "media/job_queue.h"

#include <mutex>
#include <stdexcept>

namespace conversion_job {

struct Link {
    std::mutex lock;
    Job *job = nullptr; // null once the job is gone
    bool aborted = false;
    bool settled = false;
    std::shared_ptr<ffmpeg_job::RunningProcess> proc;

    // Queues `emit_it` to the job on the GUI thread, unless the job was aborted or is gone.
    void post(std::function<void(Job *)> emit_it)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!job || aborted)
            return;
        // Posted while the job exists; should it go before delivery, Qt drops the event.
        Job *to = job;
        QMetaObject::invokeMethod(
            to, [to, emit_it = std::move(emit_it)] { to->_deliver(emit_it); }, Qt::QueuedConnection);
    }
};

void Reporter::progress(int pct)
{
    link_->post([pct](Job *job) { emit job->progress(pct); });
}

void Reporter::note(const QString &text)
{
    link_->post([text](Job *job) { emit job->note(text); });
}

void Reporter::hold(const std::shared_ptr<ffmpeg_job::RunningProcess> &proc)
{
    std::lock_guard<std::mutex> hold(link_->lock);
    if (link_->aborted)
        proc->kill(); // aborted while the duration was probed: no need to run
    else
        link_->proc = proc;
}

bool Reporter::settle()
{
    std::lock_guard<std::mutex> hold(link_->lock);
    link_->settled = !link_->aborted;
    link_->proc.reset();
    return link_->settled;
}

Job::Job(Work work, QObject *owner) : QObject(owner), work_(std::move(work)), link_(std::make_shared<Link>())
{
    link_->job = this;
}

Job::~Job()
{
    std::lock_guard<std::mutex> hold(link_->lock);
    link_->job = nullptr;
}

void Job::_deliver(const std::function<void(Job *)> &emit_it)
{
    if (!aborted_)
        emit_it(this);
}

void Job::start()
{
    ticket_ = job_queue::enqueue(parent(), [link = link_, work = std::move(work_)] {
        {
            std::lock_guard<std::mutex> hold(link->lock);
            if (link->aborted || !link->job)
                return; // aborted as it left the queue
        }
        link->post([](Job *job) {
            job->running_ = true;
            emit job->started();
        });
        Reporter reporter(link);
        try {
            const QString output = work(reporter);
            link->post([output](Job *job) { emit job->finished(output); });
        } catch (const std::exception &e) {
            const QString why = QString::fromUtf8(e.what());
            link->post([why](Job *job) { emit job->failed(why); });
        } catch (...) {
            link->post([](Job *job) { emit job->failed(QStringLiteral("unknown error")); });
        }
    });
}

bool Job::abort()
{
    {
        std::lock_guard<std::mutex> hold(link_->lock);
        if (link_->settled)
            return false;
        link_->aborted = true;
        if (link_->proc)
            link_->proc->kill();
    }
    aborted_ = true;
    // A job that still waits leaves the queue at once and never runs.
    job_queue::cancel(ticket_);
    return true;
}

} // namespace conversion_job
