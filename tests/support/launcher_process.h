// The real launcher as a child process with its own HOME and runtime folder.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <chrono>

namespace testenv {

class LauncherProcess {
public:
    // `runtime_dir` holds the single-instance lock and socket; launchers meant to meet
    // each other share it.
    LauncherProcess(const QString &home, const QString &runtime_dir);
    ~LauncherProcess(); // kills the launcher if it still runs

    void start(const QString &program = QString()); // default: bin_dir()/vorlan5-launcher
    qint64 pid() const { return process_.processId(); }
    QProcess &process() { return process_; }

    // Everything the launcher wrote to standard output so far.
    QString output();
    // Waits until standard output holds `text`.
    bool wait_for_output(const QString &text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void kill();

private:
    QProcess process_;
    QString output_;
};

} // namespace testenv
