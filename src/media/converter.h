// ffmpeg jobs: the duration probe and the progress runner behind the converter windows,
// and the one-shot conversion behind the host API. All block their calling thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>

class QProcess;

namespace converter {

// A started ffmpeg as `_run_ffmpeg` hands it out. kill() may be called from any thread, at
// any time, also after the run has ended; the runner itself ends the process (QProcess
// belongs to the thread that started it), within a tenth of a second.
class RunningProcess {
public:
    void kill() { kill_requested_ = true; }
    bool kill_requested() const { return kill_requested_; }

private:
    std::atomic<bool> kill_requested_{false};
};

using ProgressFn = std::function<void(int pct)>;
using ProcStore = std::function<void(std::shared_ptr<RunningProcess>)>;

// Media duration in seconds from the managed ffmpeg's probe; 0 when it cannot be read.
double _duration(const QString &path);

// Converts with the managed ffmpeg, calling `on_progress` (0..99) on this thread as the
// status lines come in. `proc_store`, when given, receives the process before anything is
// read. Returns ffmpeg's exit code (-1 when it was killed or crashed); throws
// std::runtime_error when ffmpeg cannot be started.
int _run_ffmpeg(const QString &input_path, const QString &output_path, const ProgressFn &on_progress,
                const ProcStore &proc_store = {});

// Converts into the user's own Downloads folder under a free name. Returns `success` true
// with `output`, `filename`, `size`, or `success` false with `error`.
QVariantMap convert(const QString &input_path, const QString &output_format);

// QProcess needs an event dispatcher in its thread even when only its blocking calls are
// used; threads not started by QThread get one here.
void _prepare_thread();

// Managed ffmpeg runs without a console window on Windows; the host API's runs of the bare
// program names keep the default flags.
void _hide_console(QProcess &proc);

} // namespace converter
