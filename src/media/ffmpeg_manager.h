// The managed ffmpeg: fetched once into the data folder's ffmpeg folder, checked against
// the archive hash built into the program, and kept there across runs.
#pragma once

#include <QString>
#include <functional>

namespace ffmpeg_manager {

using ProgressCallback = std::function<void(const QString &message, int percent)>;
using ReadyCallback = std::function<void(const QString &ffmpeg_path)>;
using ErrorCallback = std::function<void(const QString &error)>;

// Puts `cb` into the one process-wide progress slot, replacing what was there.
void set_progress_callback(ProgressCallback cb);

// A file exists at the managed ffmpeg's path.
bool is_available();

// ffmpeg_dir()/ffmpeg (ffmpeg.exe on Windows).
QString get_path();

// ffmpeg_dir()/ffprobe (ffprobe.exe on Windows).
QString ffprobe_path();

// With ffmpeg present, calls `on_ready` at once on this thread. Otherwise downloads it on a
// background thread and calls `on_ready` or `on_error` there. Both may be empty.
void ensure_ffmpeg(ReadyCallback on_ready = {}, ErrorCallback on_error = {});

// Writes "[FFMPEG] {msg}" and hands (msg, pct) to the stored progress callback; whatever
// the callback throws is swallowed. -1: no percentage.
void _report(const QString &msg, int pct = -1);

} // namespace ffmpeg_manager
