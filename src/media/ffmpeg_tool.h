// What the launcher asks of ffmpeg and ffprobe, and what it reads back: the command lines
// as argument vectors (program name not included) and the parsers for their output.
// Everything here is pure; starting the programs is the callers' business.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace ffmpeg_tool {

// ---- command lines ----------------------------------------------------------------------

// "-i" {in}: ffmpeg prints the input's description, "Duration:" included, on its error
// stream and fails for want of an output; the exit code means nothing.
QStringList probe_args(const QString &in);

// "-y" "-i" {in} {out}: the target format follows from the extension of {out}.
QStringList conversion_args(const QString &in, const QString &out);

// Re-encodes the video with {codec} ("libx264" or "libx265") at {crf}/{preset}, copies the
// audio and tags HEVC as hvc1. With `progress_pipe` ffmpeg writes "key=value" progress
// records to standard output instead of status lines to its error stream.
QStringList compression_args(const QString &in, const QString &codec, int crf,
                             const QString &preset, const QString &out,
                             bool progress_pipe = false);

// ffprobe: the streams and the container as one JSON object on standard output.
QStringList video_info_args(const QString &in);

// ffprobe: the container's duration in seconds, bare, on standard output.
QStringList duration_args(const QString &in);

// ---- parsers ----------------------------------------------------------------------------

// Seconds of the first "Duration: h:m:s[.frac]" in the probe's error text; nothing when
// there is none (for example "Duration: N/A").
std::optional<double> parse_duration(const QByteArray &text);

// Seconds of the "time= h:m:s[.frac]" in one status line; nothing when absent.
std::optional<double> parse_time(const QByteArray &line);

// The probe text names HEVC somewhere (any letter case).
bool mentions_hevc(const QByteArray &text);

// Microseconds of an "out_time_ms=" progress line. Nothing for any other line, for a value
// that is not a whole number, and for the negative and "N/A" values ffmpeg writes before
// the first frame is out.
std::optional<qint64> parse_out_time_ms(const QByteArray &line);

// ffprobe's bare duration: 0 for empty output. Throws std::invalid_argument when the text
// is not a number.
double parse_bare_duration(const QByteArray &text);

// Whole percentage of `elapsed` in `total`, truncated and held at 99 until the job ends.
// `total` must be positive.
int progress_percent(double elapsed, double total);

// Splits ffmpeg's status output into lines. ffmpeg rewrites its status line with CR, so
// both CR and LF end a line; a piece that ends mid-line is kept for the next feed.
class LineSplitter {
public:
    QList<QByteArray> feed(const QByteArray &piece);
    const QByteArray &pending() const { return buffer_; }

private:
    QByteArray buffer_;
};

// ---- video info -------------------------------------------------------------------------

// "{x} GB" / "{x} MB" / "{x} KB"; decimals rounded to nearest, exact halves to even.
QString fmt_size(qint64 bytes);

// "{x} Mbps" / "{x} Kbps", or "—" for a rate of 0.
QString bitrate_text(qint64 bits_per_second);

// "{h}h {m}m {s}s" or "{m}m {s}s" of the whole seconds, or "—" for 0.
QString duration_text(double seconds);

// "{h}h {m}m {s}s" or "{m}m {s}s" of the whole seconds, "0m 0s" for 0.
QString time_text(double seconds);

// The converter windows' size text: "{x} MB" with one decimal above 1048576 bytes, else
// whole kilobytes, truncated ("{k} KB").
QString size_text(qint64 bytes);

// The video info map (codec, resolution, duration, bitrate, size_str, size_bytes) of
// ffprobe's JSON output. Throws std::runtime_error for output that is not a JSON object
// or a value that does not convert.
QVariantMap video_info(const QByteArray &probe_json);

// `x` with `decimals` digits after the point, exact halves to even.
QString fixed(double x, int decimals);

} // namespace ffmpeg_tool
