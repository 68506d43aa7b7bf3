// Prints wall times of a converter window's conversion job against the same commands run
// directly: the duration probe (`ffmpeg -i in`) and then `ffmpeg -y -i in out`. The window's
// time runs from the click to the button turning green, the file moved into Downloads.
// Usage: window_bench [repetitions]   (needs a display; run.sh starts Xvfb when there is none)
#include "bench_util.h"
#include "core/paths.h"
#include "media/converter.h"
#include "media/converter_window.h"
#include "media/ffmpeg_manager.h"
#include "window_drive.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace converter_window;

using bench::median_seconds;
using bench::need;
using bench::run;

int main(int argc, char **argv)
{
    QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    QApplication app(argc, argv);
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString work = home.path() + "/work";
    QDir().mkpath(work);
    QDir().mkpath(core::ffmpeg_dir());
    need(QFile::copy("/usr/bin/ffmpeg", ffmpeg_manager::get_path()), "placing the managed ffmpeg");
    const QString ffmpeg = ffmpeg_manager::get_path();

    const QString tone = work + "/tone.wav";
    need(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=30", tone}) == 0, "making the tone");
    const QString clip = work + "/clip.mp4";
    bench::make_clip(clip, 90, QStringLiteral("1280x720"));

    // Each file goes to the window of its type, whose own filter takes it.
    auto *audio = new ConverterWindow(QStringLiteral("audio"));
    auto *video = new ConverterWindow(QStringLiteral("video"));
    std::printf("%-34s %11s %11s\n", "", "direct", "window job");
    const struct {
        const char *what;
        QString input, fmt;
        int reps;
        ConverterWindow *win;
    } jobs[] = {{"short job (30 s tone to mp3)", tone, "mp3", reps, audio},
                {"long job (90 s 720p to mov)", clip, "mov", std::max(1, reps / 2), video}};
    for (const auto &job : jobs) {
        const QString out = work + "/direct." + job.fmt;
        const auto clear = [&] {
            QFile::remove(out);
            QDir(core::downloads_dir()).removeRecursively();
            QDir(core::scratch_dir()).removeRecursively();
        };
        const double direct = median_seconds(job.reps, clear, [&] {
            run(ffmpeg, {"-i", job.input});
            need(run(ffmpeg, {"-y", "-i", job.input, out}) == 0, "ffmpeg");
        });
        const double window = median_seconds(job.reps, clear, [&] {
            FileRow *row = bench::drop_files(job.win, {job.input}).value(0);
            need(row != nullptr, "the dropped file");
            bench::press(row, job.fmt);
            // The GUI thread idles as in real use, instead of spinning on a core ffmpeg wants.
            while (row->state(job.fmt) == ButtonState::converting) {
                QCoreApplication::processEvents();
                QThread::msleep(2);
            }
            need(row->state(job.fmt) == ButtonState::done, "the window's job");
        });
        const double runner = median_seconds(job.reps, clear, [&] { converter::_run_ffmpeg(job.input, out, {}); });
        std::printf("%-34s %9.3f s %9.3f s   ratio %.3f  (runner %.3f)\n", job.what, direct, window, window / direct,
                    runner);
        std::fflush(stdout);
    }
    return 0;
}
