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

// A test picture and a tone, as a clip maker is asked for them. An empty `audio` leaves the
// tone out.
struct Clip {
    double seconds = 1.5;
    QString size = QStringLiteral("160x120");
    int rate = 10;
    QStringList video = {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                         QStringLiteral("yuv420p")};
    QStringList audio = {QStringLiteral("-c:a"), QStringLiteral("aac")};
};

// Each writes the file into `dir` and returns its full path; the test fails (and the path
// is empty) when ffmpeg cannot make it.
QString make_clip(const QString &dir, const QString &name, const Clip &clip);
// Already as small as x264 makes it (CRF 51, no sound): a compression at the automatic
// settings comes out bigger.
QString make_tight_mp4(const QString &dir, const QString &name = QStringLiteral("tight.mp4"));
QString make_h264_mp4(const QString &dir, const QString &name = QStringLiteral("clip.mp4"), double seconds = 1.5);
// Lossless, so that a compression at any CRF makes it smaller.
QString make_hevc_mp4(const QString &dir, const QString &name = QStringLiteral("clip_hevc.mp4"));
QString make_wav(const QString &dir, const QString &name = QStringLiteral("tone.wav"));
QString make_png(const QString &dir, const QString &name = QStringLiteral("frame.png"));
// Not media at all, under a media file's name: 4 KiB of "x" ffmpeg cannot read.
QString make_junk(const QString &dir, const QString &name = QStringLiteral("junk.wav"));

// A small filesystem (tmpfs) mounted over a folder, in the mount namespace that this test
// program made for itself at start, before any thread ran. Where mounting is refused (not
// root, no namespaces), refused() says why and nothing is mounted.
class SmallDisk {
public:
    SmallDisk(const QString &dir, qint64 bytes);
    ~SmallDisk(); // unmounts
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    const QString &refused() const { return refused_; }
    // Changes the size, keeping what is on it ("space freed").
    bool resize(qint64 bytes);
    // Writes a filler file until at most `free_bytes` remain free.
    bool fill_leaving(qint64 free_bytes);
    qint64 free_bytes() const;

private:
    QString dir_;
    QString refused_;
    bool mounted_ = false;
};

} // namespace media_fixtures
