/*
 * Runs external programs with QProcess's blocking calls, waiting in steps of at most POLL_MS so
 * that a request to stop is noticed while a program runs. run_to_end does it all in one call,
 * while a Run is constructed, read line by line and then finished. Other threads only set flags;
 * the thread that started a process is the one that kills it. The stop flag is shared by both ways
 * and is never cleared.
 */
#include "media/ffmpeg_job.h"

#include "media/ffmpeg_tool.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace ffmpeg_job {

namespace {

constexpr int READ_SIZE = 512;
constexpr int POLL_MS = 100;
// Jobs beyond this many wait for a thread; far more than anyone converts at once.
constexpr int MAX_JOB_THREADS = 256;
constexpr int IDLE_THREAD_MS = 30000;

void hide_console(QProcess &proc, Launch launch)
{
#ifdef Q_OS_WIN
    if (launch == Launch::managed)
        proc.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#else
    (void)proc;
    (void)launch;
#endif
}

// QProcess's exit code means nothing after a crash or a kill, so -1 stands for both.
int exit_code_of(const QProcess &proc)
{
    return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
}

std::atomic<bool> stop_requested{false};

void refuse_when_stopping(const QString &program)
{
    if (stop_requested)
        throw std::runtime_error(
            QStringLiteral("%1 was not started: the launcher is quitting").arg(program).toStdString());
}

QThreadPool &job_pool()
{
    // Never destroyed: the launcher leaves without running destructors, and a test that
    // ends with a job still running must not wait for it at exit.
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(MAX_JOB_THREADS);
        p->setExpiryTimeout(IDLE_THREAD_MS);
        return p;
    }();
    return *pool;
}

} // namespace

void prepare_thread()
{
    if (!QAbstractEventDispatcher::instance(QThread::currentThread())) {
        // The dispatcher belongs to the thread and outlives this short-lived loop.
        QEventLoop make_dispatcher; // an adopted thread gets its dispatcher here
    }
}

void stop_all()
{
    stop_requested = true;
}

bool stopping()
{
    return stop_requested;
}

Finished run_to_end(const QString &program, const QStringList &args, Launch launch, int limit_ms)
{
    refuse_when_stopping(program);
    prepare_thread();
    QProcess proc;
    // Must come before start(), which is when QProcess applies the modifier.
    hide_console(proc, launch);
    proc.start(program, args);
    if (!proc.waitForStarted(-1))
        throw std::runtime_error(QStringLiteral("cannot start %1: %2").arg(program, proc.errorString()).toStdString());
    // In steps, so that a quit is heard while it runs.
    QElapsedTimer waited;
    waited.start();
    // With a limit of 250 and 200 ms gone, the step is 50 ms. The lower bound of 1 matters: the
    // limit can pass between the two elapsed() calls, and a negative timeout would make QProcess
    // wait for ever.
    while (proc.state() != QProcess::NotRunning && !stop_requested && (limit_ms < 0 || waited.elapsed() < limit_ms))
        proc.waitForFinished(limit_ms < 0 ? POLL_MS
                                          : std::clamp(static_cast<int>(limit_ms - waited.elapsed()), 1, POLL_MS));
    if (proc.state() != QProcess::NotRunning) {
        proc.kill();
        proc.waitForFinished(-1);
        // Both a quit and a timeout end up here, and the quit is reported first.
        if (stop_requested)
            throw std::runtime_error(
                QStringLiteral("%1 was ended: the launcher is quitting").arg(program).toStdString());
        throw std::runtime_error(
            QStringLiteral("%1 timed out after %2 seconds").arg(program).arg(limit_ms / 1000).toStdString());
    }
    return {exit_code_of(proc), proc.readAllStandardOutput(), proc.readAllStandardError()};
}

Run::Run(const QString &program, const QStringList &args, Launch launch, Lines lines)
    : proc_(std::make_unique<QProcess>()), lines_(lines)
{
    refuse_when_stopping(program);
    prepare_thread();
    hide_console(*proc_, launch);
    proc_->setReadChannel(lines == Lines::error_stream ? QProcess::StandardError : QProcess::StandardOutput);
    // Connected before start(), so that a stream closing at once is not missed. Capturing `this`
    // works because a Run cannot be copied.
    QObject::connect(proc_.get(), &QProcess::readChannelFinished, [this] { stream_ended_ = true; });
    proc_->start(program, args);
    if (!proc_->waitForStarted(-1))
        throw std::runtime_error(
            QStringLiteral("cannot start %1: %2").arg(program, proc_->errorString()).toStdString());
}

Run::~Run()
{
    if (proc_->state() != QProcess::NotRunning) {
        proc_->kill();
        proc_->waitForFinished(-1);
    }
}

// Must be called on the thread that owns the process. killed_ makes sure the kill is sent once,
// and the answer stays true from then on.
bool Run::kill_if_asked()
{
    if (!killed_ && (handle_->kill_requested() || stop_requested) && proc_->state() != QProcess::NotRunning) {
        killed_ = true;
        proc_->kill();
    }
    return killed_;
}

// Called again and again during a run, so it appends; each call takes only what has arrived since
// the last one.
void Run::drain_other()
{
    other_ += lines_ == Lines::error_stream ? proc_->readAllStandardOutput() : proc_->readAllStandardError();
}

void Run::read_lines(const std::function<void(const QByteArray &line)> &on_line)
{
    ffmpeg_tool::LineSplitter splitter;
    // Runs on both ways out, so leftover() also works after `on_line` has thrown.
    const auto keep_rest = [&] { buffer_ = splitter.pending(); };
    try {
        for (;;) {
            kill_if_asked();
            const QByteArray piece = proc_->read(READ_SIZE);
            if (!piece.isEmpty()) {
                for (const QByteArray &line : splitter.feed(piece))
                    on_line(line);
                // Goes on reading until nothing is buffered before looking at whether the process
                // has ended. Otherwise the last output of a program that has already exited would
                // be lost.
                continue;
            }
            drain_other();
            // Read out: the stream was closed, or the process is gone.
            if (stream_ended_ || proc_->state() == QProcess::NotRunning)
                break;
            // A timeout here is no error; it only brings the loop back to check for a kill.
            proc_->waitForReadyRead(POLL_MS);
        }
    } catch (...) {
        keep_rest();
        throw;
    }
    keep_rest();
}

QByteArray Run::leftover() const
{
    return buffer_;
}

// A grace of 0 skips the loop and kills at once if the process still runs.
int Run::finish(int grace_ms)
{
    QElapsedTimer waited;
    waited.start();
    while (proc_->state() != QProcess::NotRunning && (grace_ms < 0 || waited.elapsed() < grace_ms)) {
        kill_if_asked();
        proc_->waitForFinished(POLL_MS);
        drain_other();
    }
    if (proc_->state() != QProcess::NotRunning) {
        proc_->kill();
        proc_->waitForFinished(-1);
    }
    // Takes what arrived between the last step and the end, so other_text() is complete from here
    // on.
    drain_other();
    return exit_code_of(*proc_);
}

void start_job(std::function<void()> work)
{
    job_pool().start(std::move(work));
}

bool wait_for_jobs(int timeout_ms)
{
    return job_pool().waitForDone(timeout_ms);
}

} // namespace ffmpeg_job
