/*
 * Builds argument lists for ffmpeg and ffprobe runs and turns what those programs print back into
 * values and display text; no process is started here. The argument builders and the parsers come
 * in pairs, so a switch changed in one can leave its parser with nothing to read. Raw output goes
 * through LineSplitter first, and its complete lines then suit the progress parsers. Parsers of
 * log text report absence as an empty result, while the ffprobe number and JSON readers throw on
 * malformed values. Apart from LineSplitter's buffer, nothing is remembered between calls.
 */
#include "media/ffmpeg_tool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace ffmpeg_tool {

namespace {

const QString DASH = QStringLiteral("\u2014");

// h:m:s with digit runs; seconds may carry a fraction.
double hms_seconds(const QRegularExpressionMatch &m)
{
    // "01:02:03.5" gives 3600 + 120 + 3.5 = 3723.5 seconds.
    return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
}

std::optional<double> find_hms(const QRegularExpression &re, const QByteArray &text)
{
    // Latin-1 keeps every byte as one character; only the ASCII parts matter.
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(text));
    if (!m.hasMatch())
        return std::nullopt;
    return hms_seconds(m);
}

// Takes a JSON number or a string holding one, since ffprobe quotes many of its numbers ("12.5").
// Anything else, null included, throws; `key` serves only to name the field in the message.
double number_of(const QJsonValue &v, const char *key)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    throw std::runtime_error(std::string("could not convert ") + key + " to a number");
}

// A JSON number loses its fraction here, but a string must be whole: 12.5 becomes 12, while "12.5"
// throws.
qint64 integer_of(const QJsonValue &v, const char *key)
{
    if (v.isDouble())
        return static_cast<qint64>(v.toDouble());
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    throw std::runtime_error(std::string("could not convert ") + key + " to a whole number");
}

} // namespace

// With an input and no output, ffmpeg describes the streams on stderr and then exits with an
// error, so the exit code says nothing about the file.
QStringList probe_args(const QString &in)
{
    return {QStringLiteral("-i"), in};
}

// -y overwrites an existing `out` without the question ffmpeg would otherwise ask. No codec is
// named, so ffmpeg picks one from the output's extension.
QStringList conversion_args(const QString &in, const QString &out)
{
    return {QStringLiteral("-y"), QStringLiteral("-i"), in, out};
}

// ffmpeg applies options to the next file named on the command line, so every encoding option must
// stand after `in` and before `out`.
QStringList compression_args(const QString &in, const QString &codec, int crf, const QString &preset,
                             const QString &out, bool progress_pipe)
{
    QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), in, QStringLiteral("-c:v"), codec};
    if (codec == QLatin1String("libvpx-vp9")) {
        // Constant quality needs the bit rate at 0. libvpx has no presets: its speed
        // (cpu-used, 0 slowest) stands in for them, and row threading costs no quality.
        static const QMap<QString, QString> speeds = {
            {QStringLiteral("veryslow"), QStringLiteral("1")},
            {QStringLiteral("slow"), QStringLiteral("2")},
            {QStringLiteral("medium"), QStringLiteral("3")},
            {QStringLiteral("fast"), QStringLiteral("4")},
        };
        // `crf` arrives on the x264 scale and is converted only in this branch. A preset missing
        // from the table gets speed 2, the same as "slow".
        args << QStringLiteral("-b:v") << QStringLiteral("0") << QStringLiteral("-crf") << QString::number(vp9_crf(crf))
             << QStringLiteral("-deadline") << QStringLiteral("good") << QStringLiteral("-cpu-used")
             << speeds.value(preset, QStringLiteral("2")) << QStringLiteral("-row-mt") << QStringLiteral("1");
    } else {
        args << QStringLiteral("-crf") << QString::number(crf) << QStringLiteral("-preset") << preset;
    }
    // Audio is copied, not encoded again, so the output container has to accept the source's audio
    // codec. The faststart flag moves an MP4's index to the front, so playback can begin before
    // the whole file has arrived.
    args << QStringLiteral("-c:a") << QStringLiteral("copy") << QStringLiteral("-movflags")
         << QStringLiteral("+faststart");
    // Apple's players expect HEVC in MP4 under the hvc1 tag and may refuse ffmpeg's default, hev1.
    if (codec == QLatin1String("libx265"))
        args << QStringLiteral("-tag:v") << QStringLiteral("hvc1");
    // Sends key=value progress lines to stdout, the form parse_out_time_ms reads, and turns off
    // the periodic status line that parse_time looks for.
    if (progress_pipe)
        args << QStringLiteral("-progress") << QStringLiteral("pipe:1") << QStringLiteral("-nostats");
    args << out;
    return args;
}

QString compression_codec(const QString &video_codec, bool hevc, const QString &output_path)
{
    const QString name = video_codec.toLower();
    if (name == QLatin1String("vp8") || name == QLatin1String("vp9") ||
        output_path.endsWith(QLatin1String(".webm"), Qt::CaseInsensitive))
        return QStringLiteral("libvpx-vp9");
    return hevc ? QStringLiteral("libx265") : QStringLiteral("libx264");
}

// Stretches x264's 0 to 51 onto VP9's 0 to 63: 23 gives 28.4, so 28, and 28 gives 34.6, so 35. The
// clamp catches input outside the x264 range.
int vp9_crf(int x264_crf)
{
    return std::clamp(static_cast<int>(std::lround(x264_crf * 63.0 / 51.0)), 0, 63);
}

QStringList video_info_args(const QString &in)
{
    return {QStringLiteral("-v"),
            QStringLiteral("quiet"),
            QStringLiteral("-print_format"),
            QStringLiteral("json"),
            QStringLiteral("-show_streams"),
            QStringLiteral("-show_format"),
            in};
}

// Leaves a bare number of seconds, without section wrapper or key name, for parse_bare_duration.
QStringList duration_args(const QString &in)
{
    return {QStringLiteral("-v"),
            QStringLiteral("quiet"),
            QStringLiteral("-show_entries"),
            QStringLiteral("format=duration"),
            QStringLiteral("-of"),
            QStringLiteral("default=noprint_wrappers=1:nokey=1"),
            in};
}

std::optional<double> parse_duration(const QByteArray &text)
{
    static const QRegularExpression re(QStringLiteral(R"(Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?))"));
    return find_hms(re, text);
}

// Returns the first time found, so text holding several status updates yields the oldest.
// "time=N/A" and negative times do not match and give no value.
std::optional<double> parse_time(const QByteArray &line)
{
    static const QRegularExpression re(QStringLiteral(R"(time=\s*(\d+):(\d+):(\d+(?:\.\d+)?))"));
    return find_hms(re, line);
}

bool mentions_hevc(const QByteArray &text)
{
    return text.toLower().contains("hevc");
}

// The pattern cannot cross a line feed, so "Video:" must belong to the same stream line. "Stream
// #0:0(und): Video: h264 (High)" gives "h264"; with several video streams the first wins, and with
// none the result is empty.
QString probe_video_codec(const QByteArray &text)
{
    static const QRegularExpression re(QStringLiteral(R"(Stream #[^\n]*?: Video: ([A-Za-z0-9_]+))"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(text));
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

QString error_lines(const QByteArray &err)
{
    static const QRegularExpression status(QStringLiteral(R"(^(frame|size)=|time=\s*\d|^video:\d)"));
    static const QRegularExpression statistics(QStringLiteral(R"(^\[lib(x264|x265|vpx[^ ]*) @ |^x265 \[info\])"));
    QStringList kept;
    // Status lines are rewritten with CR: each piece between CRs and LFs is a line.
    for (const QString &raw : QString::fromUtf8(err).split(QRegularExpression(QStringLiteral("[\r\n]")))) {
        // `raw` is kept beside the trimmed text because the indentation test needs the leading
        // blanks that trimming removes.
        const QString line = raw.trimmed();
        // The banner's and every description's details (build, libraries, streams,
        // metadata) are indented under their first line.
        if (line.isEmpty() || raw.startsWith(QLatin1Char(' ')) || raw.startsWith(QLatin1Char('\t')))
            continue;
        if (line.startsWith(QLatin1String("ffmpeg version")) || line.startsWith(QLatin1String("ffprobe version")) ||
            line.startsWith(QLatin1String("Input #")) || line.startsWith(QLatin1String("Output #")) ||
            line.startsWith(QLatin1String("Stream mapping:")) || line.startsWith(QLatin1String("Press [q]")) ||
            status.match(line).hasMatch() || statistics.match(line).hasMatch())
            continue;
        kept << line;
    }
    return kept.join(QLatin1Char('\n'));
}

bool output_write_failed(const QByteArray &err)
{
    return err.contains("Error writing trailer") || err.contains("Error closing file");
}

// Despite the key's name, ffmpeg writes microseconds here: "out_time_ms=1500000" is 1.5 seconds.
// Other keys, "N/A" and negative values give no result.
std::optional<qint64> parse_out_time_ms(const QByteArray &line)
{
    const QByteArray t = line.trimmed();
    static const QByteArray key("out_time_ms=");
    if (!t.startsWith(key))
        return std::nullopt;
    bool ok = false;
    const qint64 us = t.mid(key.size()).trimmed().toLongLong(&ok);
    if (!ok || us < 0)
        return std::nullopt;
    return us;
}

// Empty output counts as 0, but text that is not a number, such as "N/A", throws, so callers must
// expect both.
double parse_bare_duration(const QByteArray &text)
{
    const QByteArray t = text.trimmed();
    if (t.isEmpty())
        return 0;
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (!ok)
        throw std::invalid_argument("could not convert duration to a number: '" + t.toStdString() + "'");
    return d;
}

// `total` must be above zero, since the quotient is cast to int unchecked. The cap holds at 99
// even when `elapsed` reaches or passes `total`: 120 of 100 gives 99.
int progress_percent(double elapsed, double total)
{
    return std::min(99, static_cast<int>(elapsed / total * 100));
}

// Pieces may break anywhere, so an unfinished tail waits in `buffer_` for the next call. Feeding
// "a\rb" returns "a", and "c\n" then returns "bc". CR and LF each end a line, so CRLF also yields
// an empty one.
QList<QByteArray> LineSplitter::feed(const QByteArray &piece)
{
    buffer_ += piece;
    QList<QByteArray> lines;
    int start = 0;
    for (int i = 0; i < buffer_.size(); ++i) {
        const char c = buffer_.at(i);
        if (c == '\r' || c == '\n') {
            lines << buffer_.mid(start, i - start);
            start = i + 1;
        }
    }
    buffer_.remove(0, start);
    return lines;
}

QString fixed(double x, int decimals)
{
    // printf rounds the exact binary value, ties to even, as the texts require.
    char buf[64];
    // snprintf stops at the buffer's size, so an overlong number is cut short instead of
    // overrunning `buf`.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    return QString::fromLatin1(buf);
}

// Kilobytes are cut by integer division, unlike fmt_size, which rounds: 1600 bytes is "1 KB" here
// and "2 KB" there. Exactly 1048576 bytes still reads "1024 KB".
QString size_text(qint64 bytes)
{
    if (bytes > 1048576)
        return fixed(bytes / 1048576.0, 1) + QStringLiteral(" MB");
    return QStringLiteral("%1 KB").arg(bytes / 1024);
}

QString fmt_size(qint64 bytes)
{
    if (bytes > 1073741824)
        return fixed(bytes / 1073741824.0, 2) + QStringLiteral(" GB");
    if (bytes > 1048576)
        return fixed(bytes / 1048576.0, 1) + QStringLiteral(" MB");
    return fixed(bytes / 1024.0, 0) + QStringLiteral(" KB");
}

// Units are decimal here, not the 1024 steps of the sizes: 2500000 gives "2.5 Mbps". Zero means
// unknown and shows the dash.
QString bitrate_text(qint64 bits_per_second)
{
    if (bits_per_second == 0)
        return DASH;
    if (bits_per_second > 1000000)
        return fixed(bits_per_second / 1000000.0, 1) + QStringLiteral(" Mbps");
    return fixed(bits_per_second / 1000.0, 0) + QStringLiteral(" Kbps");
}

QString duration_text(double seconds)
{
    return seconds == 0 ? DASH : time_text(seconds);
}

// Fractions of a second are dropped: 3725.9 becomes 3725, shown as "1h 2m 5s". Hours appear only
// when there are some, and they are not split into days.
QString time_text(double seconds)
{
    const qint64 d = static_cast<qint64>(seconds);
    const qint64 h = d / 3600, m = (d % 3600) / 60, s = d % 60;
    if (h > 0)
        return QStringLiteral("%1h %2m %3s").arg(h).arg(m).arg(s);
    return QStringLiteral("%1m %2s").arg(m).arg(s);
}

QVariantMap video_info(const QByteArray &probe_json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(probe_json, &err);
    if (err.error != QJsonParseError::NoError)
        throw std::runtime_error("ffprobe output is not JSON: " + err.errorString().toStdString());
    if (!doc.isObject())
        throw std::runtime_error("ffprobe output is not a JSON object");
    // A missing or wrongly typed "format" or "streams" turns into an empty object or array, so the
    // code below falls back to dashes and zeros instead of failing.
    const QJsonObject root = doc.object();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    QJsonObject video;
    // The first video stream is used; without one, `video` stays empty and codec and resolution
    // keep their dashes.
    for (const QJsonValue &s : streams) {
        if (s.toObject().value(QStringLiteral("codec_type")).toString() == QLatin1String("video")) {
            video = s.toObject();
            break;
        }
    }

    // An absent field becomes 0, but one that is present and unreadable throws and ends the whole
    // call. The same holds for size and bit rate below.
    const double duration_s = format.contains(QStringLiteral("duration"))
                                  ? number_of(format.value(QStringLiteral("duration")), "duration")
                                  : 0;
    const qint64 size =
        format.contains(QStringLiteral("size")) ? integer_of(format.value(QStringLiteral("size")), "size") : 0;
    const qint64 bit_rate = format.contains(QStringLiteral("bit_rate"))
                                ? integer_of(format.value(QStringLiteral("bit_rate")), "bit_rate")
                                : 0;

    QString codec = DASH;
    if (video.contains(QStringLiteral("codec_name")))
        codec = video.value(QStringLiteral("codec_name")).toVariant().toString().toUpper();
    QString resolution = DASH;
    const QJsonValue w = video.value(QStringLiteral("width")), h = video.value(QStringLiteral("height"));
    // A missing width or height reads as 0, so a resolution is shown only when both are known.
    if (w.toDouble() != 0 && h.toDouble() != 0)
        resolution = QStringLiteral("%1x%2").arg(w.toVariant().toLongLong()).arg(h.toVariant().toLongLong());

    QVariantMap info;
    info.insert(QStringLiteral("codec"), codec);
    info.insert(QStringLiteral("resolution"), resolution);
    info.insert(QStringLiteral("duration"), duration_text(duration_s));
    info.insert(QStringLiteral("bitrate"), bitrate_text(bit_rate));
    info.insert(QStringLiteral("size_str"), fmt_size(size));
    // The plain byte count travels beside its text form, because `size_str` is rounded and cannot
    // be calculated with.
    info.insert(QStringLiteral("size_bytes"), size);
    return info;
}

} // namespace ffmpeg_tool
