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

// Re-encodes the video with {codec} ("libx264", "libx265" or "libvpx-vp9") at {crf}/{preset},
// copies the audio and tags HEVC as hvc1. {crf} is on x264's scale; VP9 gets it mapped onto
// its own (vp9_crf) as constant quality, and the preset as libvpx's speed. With
// `progress_pipe` ffmpeg writes "key=value" progress records to standard output instead of
// status lines to its error stream.
QStringList compression_args(const QString &in, const QString &codec, int crf, const QString &preset,
                             const QString &out, bool progress_pipe = false);

// The encoder that keeps a compressed file in its own format: VP9 for VP8/VP9 video and for
// WebM (which cannot hold H.264), else x265 for HEVC, else x264. `video_codec` is the
// input's video codec name as ffmpeg names it ("vp9", "h264"; empty when unknown).
QString compression_codec(const QString &video_codec, bool hevc, const QString &output_path);

// x264's CRF scale (0..51) onto libvpx's (0..63), in proportion: 18 -> 22, 28 -> 35.
int vp9_crf(int x264_crf);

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

// The first video stream's codec name in the probe text ("h264", "vp9"), lower case; empty
// when there is none.
QString probe_video_codec(const QByteArray &text);

// What ffmpeg's error stream says went wrong: its lines without the version banner, the
// descriptions of inputs and outputs, status lines and encoder statistics.
QString error_lines(const QByteArray &err);

// ffmpeg could not finish writing its output (a full disk). ffmpeg 5 still exits with 0
// when only the trailer or the close fails, so its own words are the only sign.
bool output_write_failed(const QByteArray &err);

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
