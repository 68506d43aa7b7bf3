// Prints wall times of the launcher's ffmpeg paths against the plain tools:
//   conversion: _run_ffmpeg, convert and the host API's convert_local (called from a thread
//   of its own, as the host bridge calls it) against `ffmpeg -y -i in out` run directly;
//   provisioning: ensure_ffmpeg from loopback against curl + unzip of the same archive.
// Usage: media_bench <development archive> [repetitions] [formats, default "mp3,webm"]
#include "bench_util.h"
#include "core/paths.h"
#include "media/converter.h"
#include "media/ffmpeg_manager_p.h"
#include "settings.h"
#include "web/api.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <vector>

using bench::median_seconds;
using bench::need;
using bench::run;

namespace {

// The ratio is ours over base, so above 1 means the launcher is slower: 2.000 s against 2.100 s
// prints 1.050. Each time takes 9 characters plus " s", which matches the 11 wide column headings.
void print_row(const char *what, double base, double ours)
{
    std::printf("%-34s %9.3f s %9.3f s   ratio %.3f\n", what, base, ours, ours / base);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: media_bench <ffmpeg-dev.zip> [repetitions]\n");
        return 2;
    }
    QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    QCoreApplication app(argc, argv);
    const QString archive = QString::fromLocal8Bit(argv[1]);
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString work = home.path() + "/work";
    QDir().mkpath(work);

    // ---- conversion ----
    const QString clip = work + "/clip.mp4";
    bench::make_clip(clip, 20, QStringLiteral("1280x720"));
    QDir().mkpath(core::ffmpeg_dir());
    need(QFile::copy("/usr/bin/ffmpeg", ffmpeg_manager::get_path()), "placing the managed ffmpeg");

    std::printf("%-34s %11s %11s\n", "", "direct", "launcher");
    const QStringList formats = QString::fromLocal8Bit(argc > 3 ? argv[3] : "mp3,webm").split(',', Qt::SkipEmptyParts);
    for (const QString &fmt : formats) {
        // webm (libvpx) takes about a minute per run here: one run unless asked for more.
        const int n = fmt == "webm" ? std::max(1, reps / 3) : reps;
        const QString out = work + "/out." + fmt;
        const auto clear = [&] {
            QFile::remove(out);
            QDir(core::user_downloads_dir()).removeRecursively();
        };
        const double direct = median_seconds(n, clear, [&] {
            need(run(ffmpeg_manager::get_path(), {"-y", "-i", clip, out}) == 0, "ffmpeg");
        });
        const double runner =
            median_seconds(n, clear, [&] { need(converter::_run_ffmpeg(clip, out, [](int) {}) == 0, "_run_ffmpeg"); });
        print_row(qPrintable("_run_ffmpeg to " + fmt), direct, runner);
        const double one_shot =
            median_seconds(n, clear, [&] { need(converter::convert(clip, fmt).value("success").toBool(), "convert"); });
        print_row(qPrintable("convert to " + fmt), direct, one_shot);
        LauncherApi api;
        const double host = median_seconds(n, clear, [&] {
            // This thread is the GUI thread: it runs its loop while the call waits.
            QEventLoop loop;
            QVariantMap r;
            std::thread call([&] {
                r = api.convert_local(clip, fmt);
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            });
            loop.exec();
            call.join();
            need(r.value("success").toBool(), "convert_local");
        });
        print_row(qPrintable("host convert_local to " + fmt), direct, host);
    }

    // ---- provisioning ----
    httplib::Server server;
    server.set_mount_point("/dev", QFileInfo(archive).absolutePath().toStdString());
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const QString url = QStringLiteral("http://127.0.0.1:%1/dev/%2").arg(port).arg(QFileInfo(archive).fileName());
    ffmpeg_manager::_set_source(url, QString::fromUtf8(settings::FFMPEG_SHA256));

    const QString plain = work + "/plain";
    const double curl_unzip = median_seconds(
        reps * 3,
        [&] {
            QDir(plain).removeRecursively();
            QDir().mkpath(plain);
        },
        [&] {
            need(run("curl", {"-sf", "-o", plain + "/ffmpeg.zip", url}) == 0, "curl");
            need(run("unzip", {"-q", "-o", plain + "/ffmpeg.zip", "-d", plain}) == 0, "unzip");
        });
    const double ours = median_seconds(
        reps * 3, [&] { QDir(core::ffmpeg_dir()).removeRecursively(); },
        [&] {
            std::mutex m;
            std::condition_variable cv;
            bool done = false, ok = false;
            ffmpeg_manager::ensure_ffmpeg(
                [&](const QString &) {
                    std::lock_guard<std::mutex> h(m);
                    done = ok = true;
                    cv.notify_all();
                },
                [&](const QString &) {
                    std::lock_guard<std::mutex> h(m);
                    done = true;
                    cv.notify_all();
                });
            std::unique_lock<std::mutex> h(m);
            cv.wait(h, [&] { return done; });
            need(ok, "ensure_ffmpeg");
        });
    print_row("provisioning (curl + unzip)", curl_unzip, ours);
    server.stop();
    listener.join();
    return 0;
}
