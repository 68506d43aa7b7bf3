// A conversion or compression as a window sees it: an object on the GUI thread whose work
// runs on a job thread of the queue (job_queue). What the work reports comes back as
// signals, emitted on the GUI thread in the order the work reported it, so a window's
// state changes only in its slots. The host API runs its media work as jobs too, waiting
// for their end on its call threads (run_and_wait).
#pragma once

#include "media/ffmpeg_job.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace conversion_job {

struct Link; // what the job and its work share

// What the work reports with. Job thread only.
class Reporter {
public:
    explicit Reporter(std::shared_ptr<Link> link) : link_(std::move(link)) {}
    void progress(int pct);
    // A line of words about the work, as a row shows it under its bar.
    void note(const QString &text);
    // The process abort() kills. A job aborted already kills it at once.
    void hold(const std::shared_ptr<ffmpeg_job::RunningProcess> &proc);
    // Settles the outcome: true when the job is still wanted, and an abort from now on
    // comes too late; false when it was aborted, and the work leaves nothing behind.
    bool settle();

private:
    std::shared_ptr<Link> link_;
};

class Job : public QObject {
    Q_OBJECT
public:
    // Returns the output's path (empty: nothing new, as `note` said); throws
    // std::runtime_error with the words to show when it failed.
    using Work = std::function<QString(Reporter &)>;

    // `owner` (the window) is the parent and groups the job in the queue.
    Job(Work work, QObject *owner);
    ~Job() override; // a running work goes on, unheard

    // Queues the work. Once.
    void start();
    // Cancels: a waiting job leaves the queue, a running one has its process killed. True
    // when the abort won: no signal comes any more. False when the outcome was settled
    // already; finished or failed follows as usual.
    bool abort();
    // Whether the work has left the queue.
    bool running() const { return running_; }

signals:
    void started();
    void progress(int pct);
    void note(const QString &text);
    void finished(const QString &output);
    void failed(const QString &why);

private:
    friend struct Link;
    void _deliver(const std::function<void(Job *)> &emit_it);

    Work work_;
    std::shared_ptr<Link> link_;
    quint64 ticket_ = 0;
    bool running_ = false;
    bool aborted_ = false; // GUI thread: nothing is emitted once it won
};

// How a job ended: `finished` with the output (empty: nothing new), or failed with the why.
struct Outcome {
    bool finished = false;
    QString text;
};

// Runs `work` as a job and waits for its end, for a thread that is not the GUI thread (a
// host call). The job is made on the GUI thread (the application object's thread), where
// `wire`, when given, first connects the caller's own slots to it: they hear every signal
// of the job, and the slots of its end have run before this returns. The job takes its
// turn in the queue like any window's, and is deleted after its end. Throws
// std::runtime_error when there is no application object.
//
// Called on the GUI thread itself, it runs a local event loop until the job ends, so that
// the job's signals can arrive at all. The launcher never does that (the host bridge calls
// on its own threads, and the GUI thread never waits on a worker); tests that call the
// host API directly on their main thread do.
//
// Waiting from another thread needs the GUI thread's event loop running: a GUI thread
// that waits for this call in turn waits for ever.
Outcome run_and_wait(Job::Work work, const std::function<void(Job *job)> &wire = {});

} // namespace conversion_job
