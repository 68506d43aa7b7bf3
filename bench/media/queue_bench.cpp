// Twenty files clicked at once in a converter window, against the same ffmpeg commands (the
// duration probe, then the conversion) run by `xargs -P` with the same bound as the
// window's queue. Prints the total times, their ratio (target <= 1.05) and the peak memory
// of each process tree (the resident sizes of the process and all its descendants, sampled
// every 20 ms).
// Usage: queue_bench [files] [format]   (needs a display; run.sh starts Xvfb when there is none)
#include "bench_util.h"
#include "core/paths.h"
#include "media/converter_window.h"
#include "media/ffmpeg_manager.h"
#include "media/job_queue.h"
#include "window_drive.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace converter_window;
using bench::need;
using bench::run;

namespace {

// The summed resident size in KiB of `root` and every process below it, now.
long tree_rss_kib(long root)
{
    std::map<long, long> parent, rss;
    for (const QString &name : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const long pid = name.toLong(&ok);
        if (!ok)
            continue;
        std::ifstream status("/proc/" + name.toStdString() + "/status");
        std::string line;
        while (std::getline(status, line)) {
            std::istringstream in(line);
            std::string key;
            long value = 0;
            in >> key >> value;
            if (key == "PPid:")
                parent[pid] = value;
            else if (key == "VmRSS:")
                rss[pid] = value;
        }
    }
    long sum = 0;
    for (const auto &[pid, kib] : rss) {
        for (long p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == root) {
                sum += kib;
                break;
            }
    }
    return sum;
}

// Samples the tree of `root` while it is alive.
class PeakMemory {
public:
    explicit PeakMemory(long root)
        : sampler_([this, root] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), tree_rss_kib(root));
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    long stop()
    {
        stop_ = true;
        sampler_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread sampler_;
};

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const QString fmt = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("mkv");
    const QString work = home.path() + "/work dir";
    QDir().mkpath(work);
    QDir().mkpath(core::ffmpeg_dir());
    need(QFile::copy("/usr/bin/ffmpeg", ffmpeg_manager::get_path()), "placing the managed ffmpeg");
    const QString ffmpeg = ffmpeg_manager::get_path();

    const QString clip = work + "/clip.mp4";
    bench::make_clip(clip, 12, QStringLiteral("854x480"));
    QStringList inputs;
    for (int i = 0; i < count; ++i) {
        inputs << work + QStringLiteral("/clip %1.mp4").arg(i, 2, 10, QLatin1Char('0'));
        need(QFile::copy(clip, inputs.last()), "copying the clip");
    }
    const int bound = job_queue::bound();

    // Direct: each file's probe and conversion in one shell line, `bound` lines at a time.
    const QString out_dir = work + "/direct";
    QDir().mkpath(out_dir);
    QFile list(work + "/inputs.txt");
    need(list.open(QIODevice::WriteOnly), "writing the list");
    list.write(inputs.join('\n').toUtf8() + '\n');
    list.close();
    const QString script = QStringLiteral("xargs -d '\\n' -P %1 -I{} sh -c '\"$0\" -i \"$1\" 2>/dev/null; "
                                          "\"$0\" -y -i \"$1\" \"$2/$(basename \"$1\" .mp4).%2\" 2>/dev/null' "
                                          "'%3' {} '%4' < '%5'")
                               .arg(bound)
                               .arg(fmt, ffmpeg, out_dir, list.fileName());
    QProcess xargs;
    QElapsedTimer direct_time;
    direct_time.start();
    xargs.start("bash", {"-c", script});
    need(xargs.waitForStarted(), "starting xargs");
    PeakMemory direct_peak(xargs.processId());
    xargs.waitForFinished(-1);
    const double direct = direct_time.nsecsElapsed() / 1e9;
    const long direct_kib = direct_peak.stop();
    need(xargs.exitCode() == 0 && QDir(out_dir).entryList(QDir::Files).size() == count, "the direct commands");

    // The window: every file added, every button clicked at once, until the last is done.
    auto *win = new ConverterWindow(QStringLiteral("video"));
    const QList<FileRow *> entries = bench::drop_files(win, inputs);
    need(entries.size() == inputs.size(), "the dropped files");
    const long base_kib = tree_rss_kib(::getpid()); // the window alone, before any job
    PeakMemory window_peak(::getpid());
    QElapsedTimer window_time;
    window_time.start();
    for (FileRow *e : entries)
        bench::press(e, fmt);
    const auto busy = [&] {
        for (const FileRow *e : entries)
            if (e->state(fmt) == ButtonState::converting)
                return true;
        return false;
    };
    while (busy()) {
        QCoreApplication::processEvents();
        QThread::msleep(2); // idle as in real use, not spinning on a core ffmpeg wants
    }
    const double window = window_time.nsecsElapsed() / 1e9;
    const long window_kib = window_peak.stop();
    for (const FileRow *e : entries)
        need(e->state(fmt) == ButtonState::done, "the window's jobs");

    std::printf("%d files, 12 s 480p mp4 to %s, bound %d (cores %d)\n", count, qPrintable(fmt), bound,
                QThread::idealThreadCount());
    std::printf("%-28s %9.2f s   peak memory of the tree %7.1f MiB\n", "xargs -P", direct, direct_kib / 1024.0);
    std::printf("%-28s %9.2f s   peak memory of the tree %7.1f MiB (the window alone %.1f MiB)\n",
                "window, all clicked at once", window, window_kib / 1024.0, base_kib / 1024.0);
    std::printf("ratio window / xargs %.3f (target <= 1.05)\n", window / direct);
    std::fflush(stdout);
    delete win;
    return 0;
}
