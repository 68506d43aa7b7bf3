/*
 * Samples process state from /proc and runs a child program whose standard output is a FIFO with
 * both ends also open here, so that a test can make the child block at a chosen write. start()
 * creates and opens the FIFO before launching. From then on drain() moves bytes from the pipe into
 * output_, and output(), wait_for_output() and leave_room() all go through it. The /proc helpers
 * each take one look at a changing system, so callers poll them.
 */
#include "kill_harness.h"

#include "test_env.h"
#include "update_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace killtest {

QMap<QString, QByteArray> snapshot(const QString &dir)
{
    // QMap keeps its keys sorted, so the key lists of two snapshots can be compared directly.
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(dir).relativeFilePath(path), testenv::read_file(path));
    }
    return files;
}

namespace {

using e2eupdate::all_pids;

QByteArray proc_file(pid_t pid, const char *name)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    // A process that ended after it was listed yields an empty array, which the callers treat as
    // no match.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

QList<pid_t> processes_with_argument(const QString &text)
{
    QList<pid_t> pids;
    const QByteArray wanted = text.toUtf8();
    for (pid_t pid : all_pids()) {
        QByteArray cmdline = proc_file(pid, "cmdline");
        // The kernel separates arguments with NUL; blanks let `text` span several arguments.
        cmdline.replace('\0', ' ');
        if (pid != getpid() && cmdline.contains(wanted))
            pids << pid;
    }
    return pids;
}

QList<pid_t> children_of(pid_t parent)
{
    QList<pid_t> pids;
    for (pid_t pid : all_pids()) {
        const QByteArray stat = proc_file(pid, "stat");
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        const int close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        // Skips ") " to reach the state: "7 (a) b) S 3 1" gives fields[0] "S" and fields[1] "3",
        // the parent.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            pids << pid;
    }
    return pids;
}

QList<qint64> unnamed_files_open(pid_t pid, const QString &dir)
{
    QList<qint64> sizes;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // Linux shows such a file as "<dir>/#<inode> (deleted)", so `dir` must be the absolute path
    // with symbolic links resolved.
    const QString prefix = dir + QStringLiteral("/#");
    DIR *d = opendir(QFile::encodeName(fds).constData());
    if (!d)
        return sizes;
    while (const dirent *entry = readdir(d)) {
        const QByteArray link = QFile::encodeName(fds) + '/' + entry->d_name;
        char buf[4096];
        const ssize_t n = readlink(link.constData(), buf, sizeof buf - 1);
        if (n <= 0)
            continue;
        const QString text = QFile::decodeName(QByteArray(buf, static_cast<int>(n)));
        if (!text.startsWith(prefix) || !text.endsWith(QLatin1String(" (deleted)")))
            continue;
        struct stat st {};
        // stat() through the /proc link reaches the open file itself, although no directory entry
        // names it.
        if (::stat(link.constData(), &st) == 0)
            sizes << static_cast<qint64>(st.st_size);
    }
    closedir(d);
    return sizes;
}

bool blocked_writing(pid_t pid, int fd)
{
#if defined(__x86_64__)
    const QByteArray write_nr = "1";
#elif defined(__aarch64__)
    const QByteArray write_nr = "64";
#else
#error "write's system call number is not known for this architecture"
#endif
    // The syscall file gives the call number in decimal and its arguments in hex: a write to
    // descriptor 1 on x86_64 starts "1 0x1". A thread that is running shows the single word
    // "running" and is skipped.
    const QByteArray fd_arg = "0x" + QByteArray::number(fd, 16);
    for (const QString &task :
         QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/%1/task/%2/syscall").arg(pid).arg(task));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = f.readAll().trimmed().split(' ');
        if (fields.size() > 1 && fields[0] == write_nr && fields[1] == fd_arg)
            return true;
    }
    return false;
}

PipedLauncher::PipedLauncher(const QString &home, const QString &runtime_dir, const QString &tmp_dir,
                             const QString &fifo)
    : fifo_(fifo)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", runtime_dir);
    env.insert("TMPDIR", tmp_dir); // where the swap script goes
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    process_.setProcessEnvironment(env);
    process_.setStandardErrorFile(fifo + ".stderr");
}

PipedLauncher::~PipedLauncher()
{
    kill();
    if (read_fd_ >= 0)
        ::close(read_fd_);
    if (write_fd_ >= 0)
        ::close(write_fd_);
}

bool PipedLauncher::start(const QString &program)
{
    const QByteArray path = QFile::encodeName(fifo_);
    // Fails when the path already exists, so every launcher needs a fresh FIFO path.
    if (mkfifo(path.constData(), 0600) != 0)
        return false;
    // The test holds both ends: reading keeps the launcher's writes flowing, writing lets it
    // fill the pipe up to a chosen point.
    read_fd_ = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    write_fd_ = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (read_fd_ < 0 || write_fd_ < 0)
        return false;
    fcntl(write_fd_, F_SETPIPE_SZ, 65536);
    if (fill_at_start_)
        leave_room(0);
    // Opened again by name, so the child's end lacks O_NONBLOCK and its writes block once the pipe
    // is full.
    process_.setStandardOutputFile(fifo_);
    process_.start(program, QStringList());
    return process_.waitForStarted(10000);
}

void PipedLauncher::drain()
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(read_fd_, buf, sizeof buf);
        // While write_fd_ is open an empty pipe gives EAGAIN, not end of file; either ends the
        // loop.
        if (n <= 0)
            break;
        output_.append(buf, static_cast<int>(n));
    }
}

// Draining also removes the filler, so calling this after leave_room() lets a blocked child go on.
QString PipedLauncher::output()
{
    drain();
    QByteArray text = output_;
    text.replace('\0', QByteArray());
    return QString::fromUtf8(text);
}

bool PipedLauncher::wait_for_output(const QString &text, std::chrono::milliseconds timeout)
{
    return testenv::wait_until([&] { return output().contains(text); }, timeout);
}

bool PipedLauncher::leave_room(int room)
{
    drain();
    int queued = -1;
    if (ioctl(read_fd_, FIONREAD, &queued) != 0 || queued != 0)
        return false;
    const int capacity = fcntl(write_fd_, F_GETPIPE_SZ);
    if (capacity <= room)
        return false;
    // One write into the empty pipe: whole pages, and the last one short by `room` bytes,
    // which a later write of up to `room` bytes joins.
    const QByteArray filler(capacity - room, '\0');
    return ::write(write_fd_, filler.constData(), static_cast<size_t>(filler.size())) == filler.size();
}

void PipedLauncher::kill()
{
    // The descriptors stay open, so output() can still collect what the child wrote before it
    // died.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

} // namespace killtest
