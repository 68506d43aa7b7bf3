// The one place that starts ffmpeg and ffprobe and reads them back. The converter windows'
// jobs, the one-shot conversion and the host API's compression all run through here, and
// the job threads they run on belong to this module.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class QProcess;

namespace ffmpeg_job {

// A started program as a job hands it out. kill() may be called from any thread, at any
// time, also after the run has ended; the runner ends the process itself (a QProcess
// belongs to the thread that started it) within a tenth of a second.
class RunningProcess {
public:
    void kill() { kill_requested_ = true; }
    bool kill_requested() const { return kill_requested_; }

private:
    std::atomic<bool> kill_requested_{false};
};

enum class Launch {
    managed, // the managed ffmpeg: started without a console window on Windows
    bare,    // a program found on the search path, with the default process flags
};

// Which stream a run reads line by line; the other one is drained alongside and kept.
enum class Lines { error_stream, standard_output };

struct Finished {
    int code = -1; // -1 when killed or crashed
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and collects both streams. `limit_ms` < 0 waits without limit.
// Throws std::runtime_error when it cannot start, or when it outlasts the limit (it is
// killed then).
Finished run_to_end(const QString &program, const QStringList &args, Launch launch, int limit_ms = -1);

// A running program whose `lines` stream is read as it comes. Construct, hand out
// handle(), read_lines(), finish(). Blocking; lives on the thread that made it.
class Run {
public:
    // Throws std::runtime_error when the program cannot be started.
    Run(const QString &program, const QStringList &args, Launch launch, Lines lines);
    ~Run(); // a process still running is killed and reaped
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    const std::shared_ptr<RunningProcess> &handle() const { return handle_; }

    // Reads the line stream in pieces of up to 512 bytes until it ends, and calls `on_line`
    // for every complete line; CR and LF both end a line (ffmpeg rewrites its status line
    // with CR). What `on_line` throws ends the reading and reaches the caller.
    void read_lines(const std::function<void(const QByteArray &line)> &on_line);

    // The unfinished last piece of the line stream, after read_lines.
    QByteArray leftover() const;

    // Waits for the end; with `grace_ms` >= 0 a process still running after that long is
    // killed. Returns the exit code, -1 when it was killed or crashed.
    int finish(int grace_ms = -1);

    // The whole text of the stream that is not the line stream.
    const QByteArray &other_text() const { return other_; }

private:
    bool kill_if_asked();
    void drain_other();

    std::unique_ptr<QProcess> proc_;
    std::shared_ptr<RunningProcess> handle_ = std::make_shared<RunningProcess>();
    Lines lines_;
    QByteArray buffer_;
    QByteArray other_;
    bool killed_ = false;
    bool stream_ended_ = false;
};

// The launcher is quitting: every program started here is killed within a tenth of a
// second, and none starts any more (starting one throws). The jobs then end as a killed run
// ends, removing what they had half written, in the moments before the process goes. One
// way, any thread.
void stop_all();
bool stopping();

// Runs `work` on a thread of its own, owned by this module. Never blocks.
void start_job(std::function<void()> work);

// Waits until every job started so far has ended; false when `timeout_ms` ran out first.
bool wait_for_jobs(int timeout_ms);

// QProcess needs an event dispatcher in its thread even when only its blocking calls are
// used; threads not started by QThread get one here.
void prepare_thread();

} // namespace ffmpeg_job
