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
// read. Returns ffmpeg's exit code (-1 when it was killed or crashed; 1 when ffmpeg ended
// with 0 but could not finish writing the output); throws std::runtime_error when ffmpeg
// cannot be started. A failed run leaves no output, and, when `error_text` is given, ffmpeg's
// last line that says what went wrong there (empty after a run that worked).
int _run_ffmpeg(const QString &input_path, const QString &output_path, const ProgressFn &on_progress,
                const ProcStore &proc_store = {}, QString *error_text = nullptr);

// What a compression came to. With `smaller` false the result was no smaller than the
// input and has been removed: the input stays the answer.
struct Compressed {
    bool smaller = false;
    qint64 original = 0; // the input's size in bytes
    qint64 result = 0;   // the result's size in bytes, as encoded
};

// Re-encodes `input_path` into `output_path` with the managed ffmpeg, in the input's own
// format and codec family (ffmpeg_tool::compression_codec), at `crf` (x264's scale) and
// `preset`. `on_time(t, dur)` gets each status line's position and the duration (0 when
// unknown). Throws std::runtime_error with ffmpeg's own words on failure, and leaves no
// output then.
using TimeFn = std::function<void(double t, double dur)>;
Compressed _compress(const QString &input_path, const QString &output_path, int crf, const QString &preset,
                     const TimeFn &on_time);

// Converts into the user's own Downloads folder under a free name. Returns `success` true
// with `output`, `filename`, `size`, or `success` false with `error`.
QVariantMap convert(const QString &input_path, const QString &output_format);

// convert in two halves, for work that runs as a job: the conversion, which returns the
// output's path or throws std::runtime_error with the error text (and leaves no output
// then), and the answer of a success.
QString _convert(const QString &input_path, const QString &output_format);
QVariantMap _converted(const QString &output);

} // namespace converter
