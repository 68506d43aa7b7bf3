// The media operations of the host API. Unlike the converter windows, video info and
// compression run ffprobe and ffmpeg by their bare names from the program search path.
#include "web/api.h"

#include "core/compact_json.h"
#include "core/fs_path.h"
#include "core/trace.h"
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
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

constexpr auto ENSURE_LIMIT = std::chrono::seconds(300);
constexpr int VIDEO_INFO_LIMIT_MS = 15000;
constexpr int DURATION_LIMIT_MS = 10000;
constexpr auto RESULT_POLL = std::chrono::milliseconds(300);

// Runs a program found on the search path, with the default process flags, and collects
// its output. Throws when it cannot start or outlasts `limit_ms`.
ffmpeg_job::Finished run_bare(const QString &program, const QStringList &args, int limit_ms)
{
    return ffmpeg_job::run_to_end(program, args, ffmpeg_job::Launch::bare, limit_ms);
}

// The first `count` characters (code points) of ffmpeg's error text.
QString head_chars(const QString &text, int count)
{
    const QVector<uint> ucs4 = text.toUcs4();
    return QString::fromUcs4(ucs4.constData(), std::min(count, ucs4.size()));
}

// "movie.final.mp4" -> "movie.final_compressed.mp4", beside the input.
QString compressed_path(const QString &input_path)
{
    const output_names::NameParts name = output_names::split_name(input_path);
    const QString dir_part = input_path.left(input_path.size() - (name.stem.size() + name.ext.size()));
    return dir_part + name.stem + QStringLiteral("_compressed") + name.ext;
}

QVariantMap error_map(const QString &text)
{
    return {{QStringLiteral("error"), text}};
}

QVariantMap progress_map(int pct, const QString &status, bool done)
{
    return {{QStringLiteral("pct"), pct}, {QStringLiteral("status"), status}, {QStringLiteral("done"), done}};
}

} // namespace

std::mutex LauncherApi::compress_lock_;
QVariantMap LauncherApi::compress_progress_;
QVariant LauncherApi::compress_result_;

bool LauncherApi::check_ffmpeg()
{
    return ffmpeg_manager::is_available();
}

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
    std::unique_lock<std::mutex> hold(outcome->lock);
    if (!outcome->cv.wait_for(hold, ENSURE_LIMIT, [&] { return outcome->noted; }))
        return {{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("Timeout")}};
    return outcome->result;
}

QVariantMap LauncherApi::convert_local(const QString &input_path, const QString &output_format)
{
    try {
        core::trace(QStringLiteral("[CONVERT] converting %1 -> %2").arg(input_path, output_format));
        const QVariantMap result = converter::convert(input_path, output_format);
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
        {
            std::lock_guard<std::mutex> hold(compress_lock_);
            compress_progress_ = progress_map(0, QStringLiteral("Starting encoder..."), false);
            compress_result_ = QVariant();
        }
        ffmpeg_job::start_job([input_path, output_path, codec, crf, preset, original_size] {
            _compress_worker(input_path, output_path, codec, crf, preset, original_size);
        });
        for (;;) {
            std::this_thread::sleep_for(RESULT_POLL);
            std::lock_guard<std::mutex> hold(compress_lock_);
            if (compress_result_.isValid())
                return compress_result_.toMap();
        }
    } catch (const std::exception &e) {
        return error_map(QString::fromUtf8(e.what()));
    }
}

QVariantMap LauncherApi::get_compress_progress()
{
    std::lock_guard<std::mutex> hold(compress_lock_);
    if (compress_progress_.isEmpty())
        return progress_map(0, QStringLiteral("Idle"), false);
    return compress_progress_;
}

void LauncherApi::_set_compress_progress(int pct, const QString &status, bool done)
{
    std::lock_guard<std::mutex> hold(compress_lock_);
    compress_progress_ = progress_map(pct, status, done);
}

void LauncherApi::_finish_compress(int pct, const QString &status, const QVariantMap &result)
{
    // A reader that sees the result must also see the final progress.
    std::lock_guard<std::mutex> hold(compress_lock_);
    compress_progress_ = progress_map(pct, status, true);
    compress_result_ = result;
}

void LauncherApi::_compress_worker(const QString &input_path, const QString &output_path, const QString &codec, int crf,
                                   const QString &preset, qint64 original_size)
{
    try {
        // ffmpeg must get the arguments as given: an argument ends at a NUL, and text the
        // system cannot encode (a lone surrogate) would reach it as some other text.
        for (const QString *arg : {&input_path, &output_path, &preset}) {
            if (arg->contains(QChar(0)))
                throw std::invalid_argument("embedded null byte");
            if (QFile::decodeName(QFile::encodeName(*arg)) != *arg)
                throw std::invalid_argument("text the system cannot encode");
        }
        const auto probe =
            run_bare(QStringLiteral("ffprobe"), ffmpeg_tool::duration_args(input_path), DURATION_LIMIT_MS);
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
            _set_compress_progress(
                pct, QStringLiteral("Encoding... %1m %2s processed (%3%)").arg(whole / 60).arg(whole % 60).arg(pct),
                false);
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
            _finish_compress(0, QStringLiteral("Error: ") + head_chars(text, 120), error_map(head_chars(text, 200)));
            return;
        }
        const qint64 new_size = QFileInfo(temp).size();
        if (new_size >= QFileInfo(input_path).size()) {
            // Not smaller: the input stays the answer, and nothing new is left beside it.
            _finish_compress(100, QStringLiteral("Complete"),
                             {{QStringLiteral("output_path"), input_path},
                              {QStringLiteral("original_size"), ffmpeg_tool::fmt_size(original_size)},
                              {QStringLiteral("new_size"), ffmpeg_tool::fmt_size(original_size)},
                              {QStringLiteral("reduction"), QStringLiteral("0.0% smaller")},
                              {QStringLiteral("kept_original"), true}});
            return;
        }
        std::error_code ec;
        std::filesystem::rename(core::to_fs_path(temp), core::to_fs_path(output_path), ec);
        if (ec)
            throw std::runtime_error(QStringLiteral("cannot write %1: %2")
                                         .arg(output_path, QString::fromLocal8Bit(ec.message().c_str()))
                                         .toStdString());
        part.setAutoRemove(false); // it is the output now
        const double reduction = original_size ? (1 - static_cast<double>(new_size) / original_size) * 100 : 0;
        _finish_compress(
            100, QStringLiteral("Complete"),
            {{QStringLiteral("output_path"), output_path},
             {QStringLiteral("original_size"), ffmpeg_tool::fmt_size(original_size)},
             {QStringLiteral("new_size"), ffmpeg_tool::fmt_size(new_size)},
             {QStringLiteral("reduction"), ffmpeg_tool::fixed(reduction, 1) + QStringLiteral("% smaller")}});
    } catch (const std::exception &e) {
        const QString why = QString::fromUtf8(e.what());
        _finish_compress(0, QStringLiteral("Error: ") + why, error_map(why));
    }
}
