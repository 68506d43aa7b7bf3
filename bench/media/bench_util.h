// Shared by the media benchmarks: medians of timed runs and a hard stop on failure.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace bench {

// Median wall time in seconds of `reps` runs of `work`, each after `prepare` (not timed).
inline double median_seconds(int reps, const std::function<void()> &prepare, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        prepare();
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(t.nsecsElapsed() / 1e9);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline void need(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "bench: %s failed\n", what);
        std::exit(1);
    }
}

// Runs a program to its end, its standard output forwarded and its errors drained; its exit
// code, or -1 when it did not end normally.
inline int run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    p.start(program, args);
    p.waitForFinished(-1);
    p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// An H.264 and AAC test clip of `seconds` at `size` (e.g. "1280x720"), 25 frames a second.
inline void make_clip(const QString &path, int seconds, const QString &size)
{
    const QString d = QString::number(seconds);
    need(run(QStringLiteral("ffmpeg"), {"-v",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc=duration=" + d + ":size=" + size + ":rate=25",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=duration=" + d,
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "ultrafast",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-c:a",
                                        "aac",
                                        "-shortest",
                                        path}) == 0,
         "making the test clip");
}

} // namespace bench
