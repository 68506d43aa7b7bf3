/*
 * Runs external programs to their end and has ffmpeg synthesise small media files from its own
 * test sources, so the tests need no stored samples. The four public makers differ only in the
 * ffmpeg arguments they pass. They all go through make, which creates the folder and calls run,
 * the one place where a process is started.
 */
#include "media_fixtures.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace media_fixtures {

RunResult run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    RunResult r;
    // A program that does not start, or does not end within 60 seconds, gives the default result:
    // exit code -1 and both streams empty.
    if (!p.waitForStarted() || !p.waitForFinished(60000))
        return r;
    // exitCode() means nothing after a crash, so a crash is mapped to -1 and cannot pass for
    // success.
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

namespace {

QString make(const QString &dir, const QString &name, const QStringList &args)
{
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    // ffmpeg applies options to the file named after them, so the output path has to come last; -y
    // lets a repeated name overwrite instead of prompting.
    const RunResult r = run(QStringLiteral("ffmpeg"),
                            QStringList{"-v", "error", "-y"} + args + QStringList{path});
    EXPECT_EQ(r.exit_code, 0) << "ffmpeg could not make " << path.toStdString() << ": "
                              << r.err.toStdString();
    return r.exit_code == 0 ? path : QString();
}

} // namespace

QString make_h264_mp4(const QString &dir, const QString &name, double seconds)
{
    const QString d = QString::number(seconds);
    return make(dir, name,
                {"-f", "lavfi", "-i", "testsrc=duration=" + d + ":size=160x120:rate=10", "-f", "lavfi",
                 "-i", "sine=duration=" + d, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                 "-shortest"});
}

QString make_hevc_mp4(const QString &dir, const QString &name)
{
    return make(dir, name,
                {"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10", "-c:v", "libx265",
                 "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"});
}

QString make_wav(const QString &dir, const QString &name)
{
    return make(dir, name, {"-f", "lavfi", "-i", "sine=duration=1"});
}

QString make_png(const QString &dir, const QString &name)
{
    return make(dir, name, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=1", "-frames:v", "1"});
}

} // namespace media_fixtures
