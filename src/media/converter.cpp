/*
 * Runs ffmpeg on one input file in two ways. _run_ffmpeg() follows the error stream line by line,
 * reports progress and returns the exit code; convert() picks the output name itself, waits for
 * the end and returns a map that says success or gives an error. Both take their arguments from
 * ffmpeg_tool. In convert() the checks come before the output name is claimed, and a failure after
 * that removes the claimed file.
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
    // Counting in code points keeps the cut from splitting a character. With 1000 of them and a
    // count of 300 the text starts at 700; with 120 the difference is negative and the whole text
    // is kept.
    const QVector<uint> ucs4 = QString::fromUtf8(bytes).toUcs4();
    const int from = std::max(0, ucs4.size() - count);
    return QString::fromUcs4(ucs4.constData() + from, ucs4.size() - from);
}

QVariantMap failure(const QString &error)
{
    return {{QStringLiteral("success"), false}, {QStringLiteral("error"), error}};
}

} // namespace

// 0 stands for an unknown duration, whether the probe could not run or its output held none. The
// conversion goes on without it and merely reports no progress.
double _duration(const QString &path)
{
    try {
        const auto probe = ffmpeg_job::run_to_end(ffmpeg_manager::get_path(), ffmpeg_tool::probe_args(path),
                                                  ffmpeg_job::Launch::managed);
        return ffmpeg_tool::parse_duration(probe.err).value_or(0);
    } catch (...) {
        return 0;
    }
}

int _run_ffmpeg(const QString &input_path, const QString &output_path, const ProgressFn &on_progress,
                const ProcStore &proc_store)
{
    const double dur = _duration(input_path);
    core::trace(QStringLiteral("[CONVERT] duration=%1s").arg(ffmpeg_tool::fixed(dur, 1)));

    ffmpeg_job::Run run(ffmpeg_manager::get_path(), ffmpeg_tool::conversion_args(input_path, output_path),
                        ffmpeg_job::Launch::managed, ffmpeg_job::Lines::error_stream);
    // Handed over before reading starts, since read_lines() keeps this thread busy and the caller
    // may need the handle meanwhile.
    if (proc_store)
        proc_store(run.handle());
    try {
        run.read_lines([&](const QByteArray &line) {
            const auto elapsed = ffmpeg_tool::parse_time(line);
            // Lines without a time are passed over, and a duration of 0 would leave nothing to
            // take a percentage of.
            if (elapsed && dur > 0 && on_progress)
                on_progress(ffmpeg_tool::progress_percent(*elapsed, dur));
        });
    } catch (const std::exception &e) {
        core::trace(QStringLiteral("[CONVERT] read error: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        core::trace(QStringLiteral("[CONVERT] read error: unknown"));
    }
    const int code = run.finish(EXIT_GRACE_MS);
    core::trace(QStringLiteral("[CONVERT] exited code=%1").arg(code));
    return code;
}

QVariantMap convert(const QString &input_path, const QString &output_format)
{
    // Declared outside the try block so that the handler can tell whether a name was claimed; it
    // stays empty until then.
    QString output;
    try {
        // Anchored as a whole: "$" alone would let a trailing line end through.
        static const QRegularExpression bare(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]+")));
        // The format becomes the file's extension, so only letters and digits may pass: "mp3"
        // does, while ".mp3", "a/b" and an empty string are refused.
        if (!bare.match(output_format).hasMatch())
            return failure(QStringLiteral("Invalid output format: %1").arg(output_format));
        const QString ffmpeg = ffmpeg_manager::get_path();
        if (!QFileInfo::exists(ffmpeg))
            return failure(QStringLiteral("ffmpeg not found"));
        if (!QFileInfo(input_path).isFile())
            return failure(QStringLiteral("File not found: %1").arg(input_path));

        const QString dir = core::user_downloads_dir();
        if (!QDir().mkpath(dir))
            return failure(QStringLiteral("cannot create %1").arg(dir));
        // The name is ours from here on; ffmpeg writes over the empty file ("-y").
        output = output_names::claim(
            dir, output_names::parenthesised(output_names::stem_of(input_path), QLatin1Char('.') + output_format));

        const auto run = ffmpeg_job::run_to_end(ffmpeg, ffmpeg_tool::conversion_args(input_path, output),
                                                ffmpeg_job::Launch::managed);
        // ffmpeg's own words explain the failure, and the end of its output is kept, up to 300
        // characters.
        if (run.code != 0) {
            QFile::remove(output); // no half-written file under the user's name
            return failure(tail_chars(run.err, 300));
        }
        // Looked up only after the run, so that the size is that of the finished file and not of
        // the empty one claimed earlier.
        const QFileInfo out(output);
        return {{QStringLiteral("success"), true},
                {QStringLiteral("output"), out.absoluteFilePath()},
                {QStringLiteral("filename"), out.fileName()},
                {QStringLiteral("size"), out.size()}};
    } catch (const std::exception &e) {
        // With an empty name there is nothing to remove, as the error came before the claim was
        // complete.
        if (!output.isEmpty())
            QFile::remove(output);
        return failure(QString::fromUtf8(e.what()));
    }
}

} // namespace converter
