// Pieces for killing an update run at a known place: the launcher with its standard output
// in a pipe the test can fill (a thread that writes a trace line then stops right there),
// the process table (beside the update fixture's), and the installation as a map of files.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <chrono>
#include <sys/types.h>

namespace killtest {

// Every regular file below `dir`, by path relative to it.
QMap<QString, QByteArray> snapshot(const QString &dir);

// Pids of processes whose command line holds `text`.
QList<pid_t> processes_with_argument(const QString &text);
// Pids of the children of `pid`.
QList<pid_t> children_of(pid_t pid);
// Sizes of the files the process holds open in `dir` that have no name there (Qt writes a
// QTemporaryFile as such an O_TMPFILE file until its name is asked for).
QList<qint64> unnamed_files_open(pid_t pid, const QString &dir);
// True when one of the process's threads sits in write() on descriptor `fd`.
bool blocked_writing(pid_t pid, int fd);

// The packaged launcher, its standard output a pipe that the test reads and may fill.
class PipedLauncher {
public:
    PipedLauncher(const QString &home, const QString &runtime_dir, const QString &tmp_dir, const QString &fifo);
    ~PipedLauncher();
    PipedLauncher(const PipedLauncher &) = delete;
    PipedLauncher &operator=(const PipedLauncher &) = delete;

    // Fills the pipe before the launcher starts, so that its first line blocks.
    void fill_before_start() { fill_at_start_ = true; }
    bool start(const QString &program);
    pid_t pid() const { return static_cast<pid_t>(process_.processId()); }
    bool running() const { return process_.state() != QProcess::NotRunning; }

    // All the launcher wrote so far (filler left out).
    QString output();
    bool wait_for_output(const QString &text, std::chrono::milliseconds timeout);

    // Reads what is there, then fills the pipe so that exactly `room` more bytes fit: a
    // line of that length still goes through, the next one blocks. False when the pipe was
    // not empty after reading (the launcher was still writing).
    bool leave_room(int room);
    void kill();

private:
    void drain();

    QProcess process_;
    QString fifo_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    bool fill_at_start_ = false;
    QByteArray output_;
};

} // namespace killtest
