// The media operations of the host API. Unlike the converter windows, video info and
// compression run ffprobe and ffmpeg by their bare names from the program search path.
#include "web/api.h"

#include "core/compact_json.h"
#include "core/fs_path.h"
#include "core/trace.h"
#include "media/conversion_job.h"
#include "media/converter.h"
#include "media/ffmpeg_job.h"
#include "media/ffmpeg_manager.h"
#include "media/ffmpeg_tool.h"
#include "media/output_names.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QVector>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

constexpr auto ENSURE_LIMIT = std::chrono::seconds(300);
constexpr int VIDEO_INFO_LIMIT_MS = 15000;
constexpr int DURATION_LIMIT_MS = 10000;

// Runs a program found on the search path, with the default process flags, and collects
// its output. Throws when it cannot start or outlasts `limit_ms`.
ffmpeg_job::Finished run_bare(const QString &program, const QStringList &args, int limit_ms)
{
    return ffmpeg_job::run_to_end(program, args, ffmpeg_job::Launch::bare, limit_ms);
}

// The first `count` characters (code points) of ffmpeg's error text.
QString head_chars(const QString &text, int count)
{
    // Counting in UTF-32 keeps a cut from falling between the two halves of a surrogate pair,
    // which a plain left(count) could do.
    const QVector<uint> ucs4 = text.toUcs4();
    return QString::fromUcs4(ucs4.constData(), std::min(count, ucs4.size()));
}

// "movie.final.mp4" -> "movie.final_compressed.mp4", beside the input.
QString compressed_path(const QString &input_path)
{
    const output_names::NameParts name = output_names::split_name(input_path);
    // The folder is what remains after cutting stem and extension off the end, so the caller's
    // separators are kept as written. For "C:/v/movie.final.mp4", 20 characters less 11 and 4
    // leaves "C:/v/". The extension includes its dot.
    const QString dir_part = input_path.left(input_path.size() - (name.stem.size() + name.ext.size()));
    return dir_part + name.stem + QStringLiteral("_compressed") + name.ext;
}

// Carries no "success" key, unlike the failures of ensure_ffmpeg and convert_local: for video info
// and compression, the presence of "error" is what marks a failure.
QVariantMap error_map(const QString &text)
{
    return {{QStringLiteral("error"), text}};
}

// Every progress record is built here, so readers find the same three keys while idle, running,
// finished or failed.
QVariantMap progress_map(int pct, const QString &status, bool done)
{
    return {{QStringLiteral("pct"), pct}, {QStringLiteral("status"), status}, {QStringLiteral("done"), done}};
}

} // namespace

std::mutex LauncherApi::compress_lock_;
QVariantMap LauncherApi::compress_progress_;

bool LauncherApi::check_ffmpeg()
{
    return ffmpeg_manager::is_available();
}

// Turns the callback interface of ffmpeg_manager into a blocking call: either callback stores a
// map in the shared outcome and wakes the waiting thread.
QVariantMap LauncherApi::ensure_ffmpeg()
{
    struct Outcome {
        std::mutex lock;
        std::condition_variable cv;
        bool noted = false;
        QVariantMap result;
    };
    // Shared with the callbacks, which may run long after this call has given up.
    const auto outcome = std::make_shared<Outcome>();
    // Captures the shared pointer by value, so each callback holding a copy keeps the outcome
    // alive.
    const auto note = [outcome](QVariantMap result) {
        std::lock_guard<std::mutex> hold(outcome->lock);
        outcome->result = std::move(result);
        outcome->noted = true;
        outcome->cv.notify_all();
    };
    ffmpeg_manager::ensure_ffmpeg(
        [note](const QString &) {
            note({{QStringLiteral("success"), true}});
        },
        [note](const QString &error) {
            note({{QStringLiteral("success"), false}, {QStringLiteral("error"), error}});
        });
    // Taken only after the callbacks are handed over: one that ran at once on this thread would
    // otherwise deadlock on the lock.
    std::unique_lock<std::mutex> hold(outcome->lock);
    // The predicate is tested before sleeping, so an outcome noted before this point is not
    // missed, and a spurious wake-up does not end the wait.
    if (!outcome->cv.wait_for(hold, ENSURE_LIMIT, [&] { return outcome->noted; }))
        return {{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("Timeout")}};
    return outcome->result;
}

QVariantMap LauncherApi::convert_local(const QString &input_path, const QString &output_format)
{
    try {
        core::trace(QStringLiteral("[CONVERT] converting %1 -> %2").arg(input_path, output_format));
        // A job like a converter window's, in the same queue; this call thread waits for it.
        const conversion_job::Outcome end =
            conversion_job::run_and_wait([input_path, output_format](conversion_job::Reporter &) {
                return converter::_convert(input_path, output_format);
            });
        const QVariantMap result =
            end.finished ? converter::_converted(end.text)
                         : QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), end.text}};
        core::trace(QStringLiteral("[CONVERT] result: %1")
                        .arg(core::JsonValue::from_qt(QJsonObject::fromVariantMap(result)).to_compact()));
        return result;
    } catch (const std::exception &e) {
        core::trace(QStringLiteral("[CONVERT] error: %1").arg(QString::fromUtf8(e.what())));
        return {{QStringLiteral("success"), false}, {QStringLiteral("error"), QString::fromUtf8(e.what())}};
    }
}

QVariantMap LauncherApi::get_video_info(const QString &path)
{
    try {
        if (path.isEmpty() || !QFileInfo::exists(path))
            return error_map(QStringLiteral("File not found"));
        // A failed start or a timeout throws, and the handler below turns it into an error map.
        const auto probe = run_bare(QStringLiteral("ffprobe"), ffmpeg_tool::video_info_args(path), VIDEO_INFO_LIMIT_MS);
        return ffmpeg_tool::video_info(probe.out);
    } catch (const std::exception &e) {
        return error_map(QString::fromUtf8(e.what()));
    }
}

QVariantMap LauncherApi::compress_video(const QString &input_path, int crf, const QString &preset)
{
    try {
        if (input_path.isEmpty() || !QFileInfo::exists(input_path))
            return error_map(QStringLiteral("File not found"));
        const QString output_path = compressed_path(input_path);
        const QVariantMap info = get_video_info(input_path);
        if (info.contains(QStringLiteral("error")))
            return error_map(info.value(QStringLiteral("error")).toString());
        const QString name = info.value(QStringLiteral("codec")).toString().toLower();
        const QString codec = ffmpeg_tool::compression_codec(
            name, name == QLatin1String("hevc") || name == QLatin1String("h265"), output_path);
        const qint64 original_size = info.value(QStringLiteral("size_bytes")).toLongLong();
        const auto ffmpeg_failed = std::make_shared<std::atomic<bool>>(false);
        const conversion_job::Outcome end = conversion_job::run_and_wait(
            [input_path, output_path, codec, crf, preset, ffmpeg_failed](conversion_job::Reporter &report) {
                return _compress_work(input_path, output_path, codec, crf, preset, report, *ffmpeg_failed);
            },
            [ffmpeg_failed](conversion_job::Job *job) { _record_compress_progress(job, ffmpeg_failed); });
        if (!end.finished)
            return error_map(end.text);
        if (end.text.isEmpty()) {
            // Not smaller: the input stays the answer, and nothing new is left beside it.
            return {{QStringLiteral("output_path"), input_path},
                    {QStringLiteral("original_size"), ffmpeg_tool::fmt_size(original_size)},
                    {QStringLiteral("new_size"), ffmpeg_tool::fmt_size(original_size)},
                    {QStringLiteral("reduction"), QStringLiteral("0.0% smaller")},
                    {QStringLiteral("kept_original"), true}};
        }
        const qint64 new_size = QFileInfo(end.text).size();
        const double reduction = original_size ? (1 - static_cast<double>(new_size) / original_size) * 100 : 0;
        return {{QStringLiteral("output_path"), end.text},
                {QStringLiteral("original_size"), ffmpeg_tool::fmt_size(original_size)},
                {QStringLiteral("new_size"), ffmpeg_tool::fmt_size(new_size)},
                {QStringLiteral("reduction"), ffmpeg_tool::fixed(reduction, 1) + QStringLiteral("% smaller")}};
    } catch (const std::exception &e) {
        return error_map(QString::fromUtf8(e.what()));
    }
}

QVariantMap LauncherApi::get_compress_progress()
{
    std::lock_guard<std::mutex> hold(compress_lock_);
    // Empty only until the first compression starts; afterwards the last record stays, so a
    // finished run keeps reporting its final state.
    if (compress_progress_.isEmpty())
        return progress_map(0, QStringLiteral("Idle"), false);
    return compress_progress_;
}

// For updates during encoding: it leaves the result alone, so compress_video goes on waiting.
void LauncherApi::_set_compress_progress(int pct, const QString &status, bool done)
{
    std::lock_guard<std::mutex> hold(compress_lock_);
    compress_progress_ = progress_map(pct, status, done);
}

void LauncherApi::_record_compress_progress(conversion_job::Job *job,
                                            const std::shared_ptr<std::atomic<bool>> &ffmpeg_failed)
{
    // GUI thread, as the job is made: it may wait in the queue behind the windows' jobs.
    _set_compress_progress(0, QStringLiteral("Starting encoder..."), false);
    // The work says the status line, then its percentage: the two make one record.
    const auto status = std::make_shared<QString>();
    QObject::connect(job, &conversion_job::Job::note, job, [status](const QString &text) { *status = text; });
    QObject::connect(job, &conversion_job::Job::progress, job,
                     [status](int pct) { _set_compress_progress(pct, *status, false); });
    QObject::connect(job, &conversion_job::Job::finished, job,
                     [](const QString &) { _set_compress_progress(100, QStringLiteral("Complete"), true); });
    // ffmpeg's own words are cut shorter for the status than for the result; any other
    // failure stands whole in both. The flag was set before the work's end was posted.
    QObject::connect(job, &conversion_job::Job::failed, job, [ffmpeg_failed](const QString &why) {
        _set_compress_progress(0, QStringLiteral("Error: ") + (*ffmpeg_failed ? head_chars(why, 120) : why), true);
    });
}

QString LauncherApi::_compress_work(const QString &input_path, const QString &output_path, const QString &codec,
                                    int crf, const QString &preset, conversion_job::Reporter &report,
                                    std::atomic<bool> &ffmpeg_failed)
{
    // ffmpeg must get the arguments as given: an argument ends at a NUL, and text the
    // system cannot encode (a lone surrogate) would reach it as some other text.
    for (const QString *arg : {&input_path, &output_path, &preset}) {
        if (arg->contains(QChar(0)))
            throw std::invalid_argument("embedded null byte");
        if (QFile::decodeName(QFile::encodeName(*arg)) != *arg)
            throw std::invalid_argument("text the system cannot encode");
    }
    const auto probe = run_bare(QStringLiteral("ffprobe"), ffmpeg_tool::duration_args(input_path), DURATION_LIMIT_MS);
    // A container without a duration ("N/A") only costs the percentage.
    const QByteArray bare = probe.out.trimmed();
    const double total = bare == "N/A" ? 0 : ffmpeg_tool::parse_bare_duration(bare);

    // ffmpeg writes under a hidden name of its own beside the output, which takes the
    // output's name only when it is complete and smaller: a failed or useless run never
    // leaves a file at the output's name, nor destroys an earlier one there.
    const QFileInfo target(output_path);
    QTemporaryFile part(target.absolutePath() + QStringLiteral("/.") + target.completeBaseName() +
                        QStringLiteral("-XXXXXX") + output_names::suffix_of(output_path));
    if (!part.open())
        throw std::runtime_error(
            QStringLiteral("cannot write %1: %2").arg(output_path, part.errorString()).toStdString());
    part.close(); // ffmpeg writes over the empty file ("-y"); removed with `part`
    // A temporary file is private; the output is an ordinary file like its input.
    part.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    const QString temp = part.fileName();

    ffmpeg_job::Run run(QStringLiteral("ffmpeg"),
                        ffmpeg_tool::compression_args(input_path, codec, crf, preset, temp, true),
                        ffmpeg_job::Launch::bare, ffmpeg_job::Lines::standard_output);
    const auto handle = [&](const QByteArray &line) {
        const auto us = ffmpeg_tool::parse_out_time_ms(line);
        if (!us)
            return;
        const double t = *us / 1000000.0;
        const int pct = total > 0 ? ffmpeg_tool::progress_percent(t, total) : 0;
        const qint64 whole = static_cast<qint64>(t);
        report.note(QStringLiteral("Encoding... %1m %2s processed (%3%)").arg(whole / 60).arg(whole % 60).arg(pct));
        report.progress(pct);
    };
    // The error stream is drained alongside standard output, so ffmpeg never stalls on a
    // full pipe, and its text is kept whole.
    run.read_lines(handle);
    handle(run.leftover()); // a last line without its line end
    const int code = run.finish();
    const QByteArray &error_text = run.other_text();
    // ffmpeg 5 ends with 0 when only writing the end of the file failed (a full disk).
    if (code != 0 || ffmpeg_tool::output_write_failed(error_text)) {
        // What went wrong, not the version banner and the input's description.
        QString text = ffmpeg_tool::error_lines(error_text);
        if (text.isEmpty())
            text = QStringLiteral("ffmpeg exit code %1").arg(code);
        ffmpeg_failed = true;
        throw std::runtime_error(head_chars(text, 200).toStdString());
    }
    if (QFileInfo(temp).size() >= QFileInfo(input_path).size())
        return QString(); // not smaller: `part` goes with the work, and the input is the answer
    std::error_code ec;
    std::filesystem::rename(core::to_fs_path(temp), core::to_fs_path(output_path), ec);
    if (ec)
        throw std::runtime_error(QStringLiteral("cannot write %1: %2")
                                     .arg(output_path, QString::fromLocal8Bit(ec.message().c_str()))
                                     .toStdString());
    part.setAutoRemove(false); // it is the output now
    return output_path;
}
