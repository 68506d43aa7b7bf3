/*
 * Makes small input files for media tests by running ffmpeg on its built-in picture and tone
 * sources, and mounts small disks that a test can fill. The clip makers build argument lists for
 * make(), which runs ffmpeg through run() and turns a failure into a test failure and an empty
 * path. SmallDisk depends on a step taken during static initialisation, when the program enters a
 * mount namespace of its own. The outcome of that step is copied into each disk, so a refusal
 * becomes a reason the caller can read.
 */
#include "media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace media_fixtures {

namespace {

// A mount namespace belongs to the thread that makes it: made while the program is still
// one thread, it is every later thread's too. Mounts made in it never reach the machine.
const QString mount_refusal = [] {
    // The order matters: the namespace must be new before its mounts are made private, or the next
    // call would change the machine's own mounts.
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("cannot make a mount namespace: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    // A new namespace can still pass mounts on to the one it was copied from; making the whole
    // tree private, from the root down, stops that.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("cannot make mounts private: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
}();

// For example, 1 << 20 bytes gives "size=1048576".
QByteArray size_option(qint64 bytes)
{
    return "size=" + QByteArray::number(bytes);
}

} // namespace

SmallDisk::SmallDisk(const QString &dir, qint64 bytes) : dir_(dir), refused_(mount_refusal)
{
    // An early return leaves mounted_ false, so resize() answers false and the destructor unmounts
    // nothing.
    if (!refused_.isEmpty())
        return;
    QDir().mkpath(dir);
    if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, size_option(bytes).constData()) != 0) {
        refused_ = QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH takes the mount out of the tree even while a file on it is still open, where a
    // plain unmount would fail as busy.
    if (mounted_)
        ::umount2(QFile::encodeName(dir_).constData(), MNT_DETACH);
}

bool SmallDisk::resize(qint64 bytes)
{
    // Remounting changes the size limit in place. The kernel refuses a size below what is already
    // used, and the answer is then false.
    return mounted_ && ::mount("tmpfs", QFile::encodeName(dir_).constData(), "tmpfs", MS_REMOUNT,
                               size_option(bytes).constData()) == 0;
}

qint64 SmallDisk::free_bytes() const
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(dir_).constData(), &st) != 0)
        return -1;
    return static_cast<qint64>(st.f_bavail) * static_cast<qint64>(st.f_frsize);
}

bool SmallDisk::fill_leaving(qint64 free)
{
    QFile filler(dir_ + "/.filler");
    // Append lets a later call add to the same filler; unbuffered writes reach the disk before the
    // free space is measured again.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    // With 98304 bytes free and 8192 to leave, 90112 are written. tmpfs hands out whole pages, so
    // the space left can be less than asked for, which the final check allows.
    const qint64 excess = free_bytes() - free;
    if (excess > 0 && filler.write(QByteArray(static_cast<int>(excess), '\0')) != excess)
        return false;
    return free_bytes() <= free;
}

RunResult run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    RunResult r;
    // A program that does not start, or runs past 60 seconds, gives the default result: exit code
    // -1 and empty streams. The QProcess destructor kills one that is still running.
    if (!p.waitForStarted() || !p.waitForFinished(60000))
        return r;
    // After a crash exitCode() means nothing, so -1 stands for it.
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
    // The output path comes last, as ffmpeg expects, and its extension picks the container; -y
    // replaces an older file without asking.
    const RunResult r = run(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args + QStringList{path});
    EXPECT_EQ(r.exit_code, 0) << "ffmpeg could not make " << path.toStdString() << ": " << r.err.toStdString();
    return r.exit_code == 0 ? path : QString();
}

} // namespace

QString make_clip(const QString &dir, const QString &name, const Clip &clip)
{
    const QString d = QString::number(clip.seconds);
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("testsrc=duration=%1:size=%2:rate=%3").arg(d, clip.size).arg(clip.rate)};
    // The tone is a second input, so it has to come before the codec options, which belong to the
    // output.
    if (!clip.audio.isEmpty())
        args << "-f"
             << "lavfi"
             << "-i"
             << "sine=duration=" + d;
    args << clip.video;
    if (!clip.audio.isEmpty())
        args << clip.audio << "-shortest";
    return make(dir, name, args);
}

QString make_tight_mp4(const QString &dir, const QString &name)
{
    Clip tight;
    tight.seconds = 1;
    tight.video = QStringList{"-c:v", "libx264", "-crf", "51", "-pix_fmt", "yuv420p"};
    tight.audio.clear();
    return make_clip(dir, name, tight);
}

QString make_h264_mp4(const QString &dir, const QString &name, double seconds)
{
    Clip clip;
    clip.seconds = seconds;
    return make_clip(dir, name, clip);
}

QString make_hevc_mp4(const QString &dir, const QString &name)
{
    return make(dir, name,
                {"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10", "-c:v", "libx265", "-x265-params",
                 "log-level=error:lossless=1", "-pix_fmt", "yuv420p"});
}

QString make_wav(const QString &dir, const QString &name)
{
    return make(dir, name, {"-f", "lavfi", "-i", "sine=duration=1"});
}

QString make_png(const QString &dir, const QString &name)
{
    // The picture source has no duration here and would run for ever; one frame ends it.
    return make(dir, name, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=1", "-frames:v", "1"});
}

QString make_junk(const QString &dir, const QString &name)
{
    QDir().mkpath(dir);
    QFile junk(dir + QLatin1Char('/') + name);
    const bool written = junk.open(QIODevice::WriteOnly) && junk.write(QByteArray(4096, 'x')) == 4096;
    EXPECT_TRUE(written) << junk.fileName().toStdString();
    return written ? junk.fileName() : QString();
}

} // namespace media_fixtures
