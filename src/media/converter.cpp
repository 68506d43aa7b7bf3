/*
 * Runs the managed ffmpeg, blocking the calling thread, and makes one verdict of its exit code,
 * its error stream and the output file. The progress runner and the compressor read that stream
 * line by line: status lines feed the caller's callback, and the rest serves to explain a failure.
 * The one-shot conversion reads it whole after the end. An exit code of 0 does not settle the
 * matter, since words about a failed write also count as failure. A failed run has its output
 * removed, and the failure leaves as an exit code, an exception or, for the host, a map.
 */
#include "media/converter.h"

#include "core/paths.h"
#include "core/trace.h"
#include "media/ffmpeg_manager.h"
#include "media/ffmpeg_tool.h"
#include "media/output_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVector>
#include <stdexcept>

namespace converter {

namespace {

// ffmpeg has closed its error stream; this long it may take to exit on its own.
constexpr int EXIT_GRACE_MS = 10000;

// The last `count` characters (code points) of ffmpeg's error text.
QString tail_chars(const QByteArray &bytes, int count)
{
    // Counted in UCS-4, since a cut between UTF-16 units could split a surrogate pair and leave
    // half a character at the front.
    const QVector<uint> ucs4 = QString::fromUtf8(bytes).toUcs4();
    // A short text comes back whole: 120 characters with a count of 300 give max(0, -180) = 0,
    // while 500 characters start at 200.
    const int from = std::max(0, ucs4.size() - count);
    return QString::fromUcs4(ucs4.constData() + from, ucs4.size() - from);
}

// The last line of what ffmpeg said went wrong, without the closing "Conversion failed!"
// that follows every failure.
QString last_error_line(const QByteArray &said)
{
    QStringList lines = ffmpeg_tool::error_lines(said).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.removeAll(QStringLiteral("Conversion failed!"));
    // An empty result means that ffmpeg gave no cause; last() must not be called on an empty list.
    return lines.isEmpty() ? QString() : lines.last();
}

QVariantMap failure(const QString &error)
{
    return {{QStringLiteral("success"), false}, {QStringLiteral("error"), error}};
}

} // namespace

// Goes by the words of the probe alone; its exit code is not looked at.
double _duration(const QString &path)
{
    try {
        const auto probe = ffmpeg_job::run_to_end(ffmpeg_manager::get_path(), ffmpeg_tool::probe_args(path),
                                                  ffmpeg_job::Launch::managed);
        return ffmpeg_tool::parse_duration(probe.err).value_or(0);
    } catch (...) {
        // Whatever is thrown becomes the same 0 as a description without a duration, so an
        // unreadable length costs the caller its progress, not its conversion.
        return 0;
    }
}

// Blocks twice, first for the probe and then for the conversion; `proc_store` hears only of the
// second process.
int _run_ffmpeg(const QString &input_path, const QString &output_path, const ProgressFn &on_progress,
                const ProcStore &proc_store, QString *error_text)
{
    const double dur = _duration(input_path);
    core::trace(QStringLiteral("[CONVERT] duration=%1s").arg(ffmpeg_tool::fixed(dur, 1)));

    // Stands outside the try below, so that a failure to start reaches the caller instead of being
    // traced as a read error.
    ffmpeg_job::Run run(ffmpeg_manager::get_path(), ffmpeg_tool::conversion_args(input_path, output_path),
                        ffmpeg_job::Launch::managed, ffmpeg_job::Lines::error_stream);
    // Handed over now because read_lines holds this thread while ffmpeg works: another thread
    // needs the handle by then to kill the process.
    if (proc_store)
        proc_store(run.handle());
    bool write_failed = false;
    QByteArray said; // every line but the status lines, which come twice a second
    try {
        run.read_lines([&](const QByteArray &line) {
            // Stays set once a line has matched, however many ordinary lines follow.
            write_failed = write_failed || ffmpeg_tool::output_write_failed(line);
            const auto elapsed = ffmpeg_tool::parse_time(line);
            // With an unknown duration (0) there is nothing to divide by: status lines are then
            // passed over, and they do not enter `said` either.
            if (elapsed && dur > 0 && on_progress)
                on_progress(ffmpeg_tool::progress_percent(*elapsed, dur));
            else if (!elapsed && error_text)
                said += line + '\n';
        });
    } catch (const std::exception &e) {
        // The process must still be finished and judged, so neither a broken read nor an exception
        // out of `on_progress` leaves the function here.
        core::trace(QStringLiteral("[CONVERT] read error: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        core::trace(QStringLiteral("[CONVERT] read error: unknown"));
    }
    int code = run.finish(EXIT_GRACE_MS);
    // Comes before the removal below, so that a run which ended with 0 but failed to write loses
    // its file too.
    if (code == 0 && write_failed)
        code = 1; // a truncated file is no result
    if (code != 0)
        QFile::remove(output_path);
    core::trace(QStringLiteral("[CONVERT] exited code=%1").arg(code));
    // Success clears the text, so a string the caller uses again carries no words of an earlier
    // run.
    if (error_text)
        *error_text = code == 0 ? QString() : last_error_line(said + run.leftover());
    return code;
}

// `output_path` is removed on every failure, even one before ffmpeg starts, so it must not name a
// file worth keeping. Unlike in _run_ffmpeg, an exception thrown by `on_time` ends the run and
// reaches the caller.
Compressed _compress(const QString &input_path, const QString &output_path, int crf, const QString &preset,
                     const TimeFn &on_time)
{
    try {
        const QString ffmpeg = ffmpeg_manager::get_path();
        // One probe serves every question: codec, HEVC and duration come from the same
        // description ffmpeg prints for the input.
        const auto probe =
            ffmpeg_job::run_to_end(ffmpeg, ffmpeg_tool::probe_args(input_path), ffmpeg_job::Launch::managed);
        // An unknown duration goes to `on_time` as 0, so the callback has to check it before
        // dividing.
        const double dur = ffmpeg_tool::parse_duration(probe.err).value_or(0);
        const QString codec = ffmpeg_tool::compression_codec(ffmpeg_tool::probe_video_codec(probe.err),
                                                             ffmpeg_tool::mentions_hevc(probe.err), output_path);

        ffmpeg_job::Run run(ffmpeg, ffmpeg_tool::compression_args(input_path, codec, crf, preset, output_path),
                            ffmpeg_job::Launch::managed, ffmpeg_job::Lines::error_stream);
        QByteArray kept; // the error stream less its status lines
        run.read_lines([&](const QByteArray &line) {
            const auto t = ffmpeg_tool::parse_time(line);
            if (t && on_time)
                on_time(*t, dur);
            if (!t)
                kept += line + '\n';
        });
        const int code = run.finish();
        const bool write_failed = ffmpeg_tool::output_write_failed(kept);
        // The test for the file matters to the sizes below: QFileInfo gives a missing file 0
        // bytes, which would pass for a smaller result.
        if (code != 0 || write_failed || !QFileInfo::exists(output_path)) {
            const QString words = ffmpeg_tool::error_lines(kept);
            if (!words.isEmpty())
                core::trace(QStringLiteral("[CONVERT] ffmpeg: %1").arg(words));
            // ffmpeg 5 ends with 0 when only writing the end of the file failed: then its
            // words are the only account of what went wrong.
            QString why = QStringLiteral("ffmpeg exit code %1").arg(code);
            if (code == 0 && write_failed) {
                for (const QString &line : words.split(QLatin1Char('\n')))
                    if (ffmpeg_tool::output_write_failed(line.toUtf8())) {
                        // The first matching line wins. After a non-zero code the message keeps
                        // the number, and ffmpeg's words are found in the trace.
                        why = line;
                        break;
                    }
            }
            throw std::runtime_error(why.toStdString());
        }
        Compressed c;
        c.original = QFileInfo(input_path).size();
        // Read before the removal below, so `result` still tells the encoded size when the file is
        // gone.
        c.result = QFileInfo(output_path).size();
        // An equal size does not count as smaller: 5000 bytes in and 5000 out drop the result.
        c.smaller = c.result < c.original;
        if (!c.smaller)
            QFile::remove(output_path);
        return c;
    } catch (...) {
        QFile::remove(output_path);
        throw;
    }
}

// Checks the format before anything touches the disk, as it becomes the ending of the output's
// name: "mp4" passes, while "a/b", ".mp4" and an empty string are refused.
QString _convert(const QString &input_path, const QString &output_format)
{
    // Throws, so nothing after a call to it runs. The message travels as UTF-8, which convert
    // decodes again, so a path with accents survives.
    const auto fail = [](const QString &error) { throw std::runtime_error(error.toStdString()); };
    // Anchored as a whole: "$" alone would let a trailing line end through.
    static const QRegularExpression bare(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]+")));
    if (!bare.match(output_format).hasMatch())
        fail(QStringLiteral("Invalid output format: %1").arg(output_format));
    const QString ffmpeg = ffmpeg_manager::get_path();
    if (!ffmpeg_manager::is_available())
        fail(QStringLiteral("ffmpeg not found"));
    if (!QFileInfo(input_path).isFile())
        fail(QStringLiteral("File not found: %1").arg(input_path));

    const QString dir = core::user_downloads_dir();
    if (!QDir().mkpath(dir))
        fail(QStringLiteral("cannot create %1").arg(dir));
    // Declared outside the try for the catch below: still empty there, it means that no name was
    // claimed and there is nothing to remove.
    QString output;
    try {
        // The name is ours from here on; ffmpeg writes over the empty file ("-y").
        output = output_names::claim(
            dir, output_names::parenthesised(output_names::stem_of(input_path), QLatin1Char('.') + output_format));

        const auto run = ffmpeg_job::run_to_end(ffmpeg, ffmpeg_tool::conversion_args(input_path, output),
                                                ffmpeg_job::Launch::managed);
        if (run.code != 0 || ffmpeg_tool::output_write_failed(run.err)) {
            const QString words = ffmpeg_tool::error_lines(run.err);
            // ffmpeg's words are cut to their last 300 characters; without any, the exit code has
            // to serve.
            fail(words.isEmpty() ? QStringLiteral("ffmpeg exit code %1").arg(run.code)
                                 : tail_chars(words.toUtf8(), 300));
        }
        return output;
    } catch (...) {
        if (!output.isEmpty())
            QFile::remove(output); // no half-written file under the user's name
        throw;
    }
}

// Reads the size from the disk when called, so it belongs after _convert has returned the path.
QVariantMap _converted(const QString &output)
{
    const QFileInfo out(output);
    return {{QStringLiteral("success"), true},
            {QStringLiteral("output"), out.absoluteFilePath()},
            {QStringLiteral("filename"), out.fileName()},
            {QStringLiteral("size"), out.size()}};
}

QVariantMap convert(const QString &input_path, const QString &output_format)
{
    try {
        return _converted(_convert(input_path, output_format));
    } catch (const std::exception &e) {
        return failure(QString::fromUtf8(e.what()));
    }
}

} // namespace converter
