/*
 * Runs a launcher as a child process whose environment is the test's own with HOME and the runtime
 * folder replaced. Both waits poll through wait_until, which also turns the event loop when an
 * application object exists, and the text to search is gathered piece by piece while they poll.
 */
#include "launcher_process.h"

#include "test_env.h"

namespace testenv {

LauncherProcess::LauncherProcess(const QString &home, const QString &runtime_dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", runtime_dir);
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
}

LauncherProcess::~LauncherProcess()
{
    kill();
}

void LauncherProcess::start(const QString &program)
{
    process_.start(program.isEmpty() ? bin_dir() + "/vorlan5-launcher" : program, QStringList());
    process_.waitForStarted(10000);
}

QString LauncherProcess::output()
{
    // Each read hands over only bytes not read before, so they are appended to keep earlier lines
    // searchable.
    output_ += QString::fromUtf8(process_.readAllStandardOutput());
    return output_;
}

bool LauncherProcess::wait_for_output(const QString &text, std::chrono::milliseconds timeout)
{
    return wait_until([&] { return output().contains(text); }, timeout);
}

bool LauncherProcess::wait_for_exit(std::chrono::milliseconds timeout)
{
    return wait_until([&] { return process_.state() == QProcess::NotRunning; }, timeout);
}

void LauncherProcess::kill()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

} // namespace testenv
