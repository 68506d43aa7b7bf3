#include "media/conversion_job.h"

#include "media/job_queue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <optional>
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

namespace {

// The parent of the jobs that run_and_wait makes, on the application's thread. Never
// destroyed, as the call threads that post to it are never joined.
QObject *_waited_jobs()
{
    static QObject *const owner = [] {
        auto *o = new QObject;
        o->moveToThread(QCoreApplication::instance()->thread());
        return o;
    }();
    return owner;
}

struct Waiter {
    std::mutex lock;
    std::condition_variable ended;
    std::optional<Outcome> outcome;
    QEventLoop *loop = nullptr; // when the GUI thread itself waits
};

} // namespace

Outcome run_and_wait(Job::Work work, const std::function<void(Job *job)> &wire)
{
    if (!QCoreApplication::instance())
        throw std::runtime_error("no application object to run the job on");
    const auto waiter = std::make_shared<Waiter>();
    auto make = [waiter, work = std::move(work), wire]() mutable {
        auto *job = new Job(std::move(work), _waited_jobs());
        if (wire)
            wire(job); // first: the caller's slots of the end run before the wake-up
        const auto end = [job, waiter](bool finished, const QString &text) {
            job->deleteLater();
            std::lock_guard<std::mutex> hold(waiter->lock);
            waiter->outcome = Outcome{finished, text};
            waiter->ended.notify_all();
            if (waiter->loop)
                waiter->loop->quit();
        };
        QObject::connect(job, &Job::finished, job, [end](const QString &output) { end(true, output); });
        QObject::connect(job, &Job::failed, job, [end](const QString &why) { end(false, why); });
        job->start();
    };
    if (QThread::currentThread() == _waited_jobs()->thread()) {
        QEventLoop loop;
        waiter->loop = &loop;
        make();
        // The end arrives as an event, so only inside the loop: it cannot come before exec().
        loop.exec();
        waiter->loop = nullptr;
    } else {
        QMetaObject::invokeMethod(_waited_jobs(), std::move(make), Qt::QueuedConnection);
    }
    std::unique_lock<std::mutex> hold(waiter->lock);
    waiter->ended.wait(hold, [&] { return waiter->outcome.has_value(); });
    return *waiter->outcome;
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
