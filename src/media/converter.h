// ffmpeg jobs: the duration probe and the progress runner behind the converter windows,
// and the one-shot conversion behind the host API. All block their calling thread.
#pragma once

#include "media/ffmpeg_job.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace converter {

using RunningProcess = ffmpeg_job::RunningProcess;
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

} // namespace converter
