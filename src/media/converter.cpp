#include "media/converter.h"

#include "core/paths.h"
#include "core/trace.h"
#include "media/ffmpeg_manager.h"
#include "media/ffmpeg_tool.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QVector>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace converter {

namespace {

constexpr int READ_SIZE = 512;
constexpr int POLL_MS = 100;
constexpr int EXIT_GRACE_MS = 10000;

int exit_code_of(const QProcess &proc)
{
    return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
}

// The input's file name without its last extension ("clip.final.mov" -> "clip.final").
QString stem_of(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf('.');
    return dot > 0 ? name.left(dot) : name;
}

QString free_output_path(const QString &dir, const QString &stem, const QString &fmt)
{
    QString candidate = QStringLiteral("%1/%2.%3").arg(dir, stem, fmt);
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = QStringLiteral("%1/%2 (%3).%4").arg(dir).arg(stem).arg(n).arg(fmt);
    return candidate;
}

// The last `count` characters (code points) of ffmpeg's error text.
QString tail_chars(const QByteArray &bytes, int count)
{
    const QVector<uint> ucs4 = QString::fromUtf8(bytes).toUcs4();
    const int from = std::max(0, ucs4.size() - count);
    return QString::fromUcs4(ucs4.constData() + from, ucs4.size() - from);
}

QVariantMap failure(const QString &error)
{
    return {{QStringLiteral("success"), false}, {QStringLiteral("error"), error}};
}

} // namespace

void _prepare_thread()
{
    if (!QAbstractEventDispatcher::instance(QThread::currentThread())) {
        QEventLoop make_dispatcher; // an adopted thread gets its dispatcher here
    }
}

void _hide_console(QProcess &proc)
{
#ifdef Q_OS_WIN
    proc.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_NO_WINDOW;
    });
#else
    (void)proc;
#endif
}

double _duration(const QString &path)
{
    try {
        _prepare_thread();
        QProcess proc;
        _hide_console(proc);
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.start(ffmpeg_manager::get_path(), ffmpeg_tool::probe_args(path));
        if (!proc.waitForStarted(-1))
            return 0;
        proc.waitForFinished(-1);
        return ffmpeg_tool::parse_duration(proc.readAllStandardError()).value_or(0);
    } catch (...) {
        return 0;
    }
}

int _run_ffmpeg(const QString &input_path, const QString &output_path, const ProgressFn &on_progress,
                const ProcStore &proc_store)
{
    // The duration probe runs beside the conversion rather than before it: its ffmpeg
    // start-up would otherwise come on top of every job. Status lines that arrive before
    // the duration is known wait for it.
    std::future<double> probing = std::async(std::launch::async, [input_path] { return _duration(input_path); });
    std::optional<double> dur;
    const auto take_duration = [&](bool wait) {
        if (dur || (!wait && probing.wait_for(std::chrono::seconds(0)) != std::future_status::ready))
            return;
        dur = probing.get();
        core::trace(QStringLiteral("[CONVERT] duration=%1s").arg(ffmpeg_tool::fixed(*dur, 1)));
    };

    _prepare_thread();
    QProcess proc;
    _hide_console(proc);
    proc.setStandardOutputFile(QProcess::nullDevice());
    proc.setReadChannel(QProcess::StandardError);
    bool stream_ended = false;
    QObject::connect(&proc, &QProcess::readChannelFinished, [&stream_ended] { stream_ended = true; });
    proc.start(ffmpeg_manager::get_path(), ffmpeg_tool::conversion_args(input_path, output_path));
    if (!proc.waitForStarted(-1)) {
        take_duration(true);
        throw std::runtime_error("cannot start ffmpeg: " + proc.errorString().toStdString());
    }

    const auto handle = std::make_shared<RunningProcess>();
    if (proc_store)
        proc_store(handle);

    bool killed = false;
    const auto kill_if_asked = [&] {
        if (!killed && handle->kill_requested()) {
            killed = true;
            proc.kill();
        }
    };

    QList<double> held; // elapsed times read before the duration was known
    const auto report = [&](double elapsed) {
        if (*dur > 0 && on_progress)
            on_progress(ffmpeg_tool::progress_percent(elapsed, *dur));
    };
    const auto report_held = [&] {
        const QList<double> times = std::exchange(held, {});
        for (double elapsed : times)
            report(elapsed);
    };

    try {
        ffmpeg_tool::LineSplitter splitter;
        for (;;) {
            kill_if_asked();
            if (!dur) {
                take_duration(false);
                if (dur)
                    report_held();
            }
            const QByteArray piece = proc.read(READ_SIZE);
            if (!piece.isEmpty()) {
                for (const QByteArray &line : splitter.feed(piece)) {
                    if (const auto elapsed = ffmpeg_tool::parse_time(line)) {
                        if (dur)
                            report(*elapsed);
                        else
                            held << *elapsed;
                    }
                }
                continue;
            }
            if (stream_ended || proc.state() == QProcess::NotRunning)
                break;
            proc.waitForReadyRead(POLL_MS);
        }
        take_duration(true);
        report_held();
    } catch (const std::exception &e) {
        core::trace(QStringLiteral("[CONVERT] read error: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        core::trace(QStringLiteral("[CONVERT] read error: unknown"));
    }
    take_duration(true);

    // ffmpeg has closed its error stream; it gets a grace period to exit on its own.
    QElapsedTimer waited;
    waited.start();
    while (proc.state() != QProcess::NotRunning && waited.elapsed() < EXIT_GRACE_MS) {
        kill_if_asked();
        proc.waitForFinished(POLL_MS);
    }
    if (proc.state() != QProcess::NotRunning) {
        proc.kill();
        proc.waitForFinished(-1);
    }
    const int code = exit_code_of(proc);
    core::trace(QStringLiteral("[CONVERT] exited code=%1").arg(code));
    return code;
}

QVariantMap convert(const QString &input_path, const QString &output_format)
{
    try {
        // Anchored as a whole: "$" alone would let a trailing line end through.
        static const QRegularExpression bare(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]+")));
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
        const QString output = free_output_path(dir, stem_of(input_path), output_format);

        _prepare_thread();
        QProcess proc;
        _hide_console(proc);
        proc.start(ffmpeg, ffmpeg_tool::conversion_args(input_path, output));
        if (!proc.waitForStarted(-1))
            return failure(QStringLiteral("cannot start ffmpeg: %1").arg(proc.errorString()));
        proc.waitForFinished(-1);
        const QByteArray err = proc.readAllStandardError();
        proc.readAllStandardOutput();
        if (exit_code_of(proc) != 0)
            return failure(tail_chars(err, 300));

        const QFileInfo out(output);
        return {{QStringLiteral("success"), true},
                {QStringLiteral("output"), out.absoluteFilePath()},
                {QStringLiteral("filename"), out.fileName()},
                {QStringLiteral("size"), out.size()}};
    } catch (const std::exception &e) {
        return failure(QString::fromUtf8(e.what()));
    }
}

} // namespace converter
