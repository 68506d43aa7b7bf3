// Tiny media made by Debian's ffmpeg for the media tests, and a plain way to run a program.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace media_fixtures {

struct RunResult {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and collects both streams.
RunResult run(const QString &program, const QStringList &args);

// Each writes the file into `dir` and returns its full path; the test fails (and the path
// is empty) when ffmpeg cannot make it.
QString make_h264_mp4(const QString &dir, const QString &name = QStringLiteral("clip.mp4"),
                      double seconds = 1.5);
QString make_hevc_mp4(const QString &dir, const QString &name = QStringLiteral("clip_hevc.mp4"));
QString make_wav(const QString &dir, const QString &name = QStringLiteral("tone.wav"));
QString make_png(const QString &dir, const QString &name = QStringLiteral("frame.png"));

} // namespace media_fixtures
