/*
 * Builds a throwaway installation and a release folder under one temporary root, then runs the
 * update server and launchers against them. The install step comes first: it fills in the paths
 * that the later steps read. The release then starts as a copy of the installation, and its
 * executable can be swapped and signed before the server starts on that folder. Steps that can
 * fail return an assertion result carrying the failing program's output or the path concerned.
 * Server output collects in one string that waits search from the beginning.
 */
#include "update_fixture.h"

#include "test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <csignal>

namespace e2eupdate {

const QString EXE = QStringLiteral("vorlan5-launcher");

bool write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A program that cannot start or runs past the limit also gives -1, and `output` is then left as
// it was.
int run(const QString &program, const QStringList &args, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return -1;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QList<pid_t> all_pids()
{
    QList<pid_t> pids;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Entries such as "self" fail the conversion and are skipped; "1234" becomes pid 1234.
        bool numeric = false;
        const pid_t pid = static_cast<pid_t>(entry.toLongLong(&numeric));
        if (numeric)
            pids << pid;
    }
    return pids;
}

// Compares the target of each /proc/<pid>/exe link, so `path` must be absolute and free of
// symbolic links. A process that has ended or whose link cannot be read gives an empty target and
// does not match.
QList<pid_t> processes_running(const QString &path)
{
    QList<pid_t> pids;
    for (pid_t pid : all_pids())
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == path)
            pids << pid;
    return pids;
}

UpdateFixture::~UpdateFixture()
{
    // `exe` stays empty until the installation has succeeded, so there is nothing to look for
    // before that. This body runs before `root` is destroyed, so the processes are dealt with
    // before their folders are removed.
    if (!exe.isEmpty())
        for (pid_t pid : processes_running(exe))
            ::kill(pid, SIGKILL);
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        server.waitForFinished(5000);
    }
}

::testing::AssertionResult UpdateFixture::install_launcher(const QString &install_name, const QString &tmp_name)
{
    install = root.filePath(install_name);
    release = root.filePath("release");
    tmp = root.filePath(tmp_name);
    for (const QString &dir : {root.filePath("home/Documents"), root.filePath("run"), tmp, release})
        if (!QDir().mkpath(dir))
            return ::testing::AssertionFailure() << "cannot make " << dir.toStdString();
    QString out;
    const int code = run(V5_CMAKE_COMMAND, {"--install", V5_PACKAGED_TEST_BUILD, "--prefix", install}, &out);
    if (code != 0)
        return ::testing::AssertionFailure() << "cmake --install ended with " << code << ":\n" << out.toStdString();
    exe = install + "/" + EXE;
    if (!QFileInfo(exe).isExecutable())
        return ::testing::AssertionFailure() << exe.toStdString() << " is not an installed program";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UpdateFixture::copy_install_to_release()
{
    QDirIterator it(install, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        // The path below the installation is kept: install/a/b goes to release/a/b. Only the bytes
        // are copied, not the permissions.
        if (!write_file(release + "/" + QDir(install).relativeFilePath(from), testenv::read_file(from)))
            return ::testing::AssertionFailure() << "cannot copy " << from.toStdString() << " to the release";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UpdateFixture::put_newer_exe(const QString &signer)
{
    // Starts from the installed program, not the release's, so repeated calls do not pile up the
    // added bytes.
    if (!write_file(release + "/" + EXE, testenv::read_file(exe) + "\nvorlan5 newer build\n"))
        return ::testing::AssertionFailure() << "cannot write the release's executable";
    return sign_release_exe(signer);
}

::testing::AssertionResult UpdateFixture::put_exe_from(const QString &program, const QString &signer)
{
    const QString path = release + "/" + EXE;
    // QFile::copy refuses to overwrite an existing file, so the old executable has to go first.
    if (!QFile::remove(path))
        return ::testing::AssertionFailure() << "cannot remove " << path.toStdString();
    if (!QFile::copy(program, path))
        return ::testing::AssertionFailure() << "cannot copy " << program.toStdString();
    return sign_release_exe(signer);
}

::testing::AssertionResult UpdateFixture::sign_release_exe(const QString &signer)
{
    const QString path = release + "/" + EXE;
    // A file made by write_file has no execute permission, so the installed program's permissions
    // are put on it.
    QFile::setPermissions(path, QFile::permissions(exe));
    const QString ca = QStringLiteral(V5_DEV_CA_DIR);
    QString out;
    const int code =
        run(testenv::bin_dir() + "/vorlan5-devupdate",
            {"sign", "--cert", ca + "/" + signer + ".pem", "--key", ca + "/" + signer + ".key", path}, &out);
    if (code != 0)
        return ::testing::AssertionFailure() << "signing ended with " << code << ":\n" << out.toStdString();
    return ::testing::AssertionSuccess();
}

QByteArray UpdateFixture::release_exe() const
{
    return testenv::read_file(release + "/" + EXE);
}

::testing::AssertionResult UpdateFixture::start_server(const QStringList &extra)
{
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(testenv::bin_dir() + "/vorlan5-devupdate",
                 QStringList{"--port", QString::number(V5_TEST_UPDATE_PORT), "--release", release} + extra);
    if (!server_says("Serving"))
        return ::testing::AssertionFailure() << "the update server did not start:\n" << server_text_.toStdString();
    return ::testing::AssertionSuccess();
}

QString UpdateFixture::server_output()
{
    // readAll empties the process's buffer, so each piece is appended here to remain searchable
    // later.
    server_text_ += QString::fromUtf8(server.readAll());
    return server_text_;
}

// Counts over the whole collected text, not just what arrives during the call. The wait also ends
// when the server does, so the count is checked once more to tell the two apart.
bool UpdateFixture::server_says(const QString &text, int times, std::chrono::milliseconds limit)
{
    // A server that has ended writes nothing more: no use waiting for it.
    return testenv::wait_until(
               [&] { return server_output().count(text) >= times || server.state() == QProcess::NotRunning; }, limit) &&
           server_output().count(text) >= times;
}

// The process is returned unstarted. Its environment is read back and extended, which keeps what
// LauncherProcess has already set.
std::unique_ptr<testenv::LauncherProcess> UpdateFixture::launcher()
{
    auto p = std::make_unique<testenv::LauncherProcess>(root.filePath("home"), root.filePath("run"));
    QProcessEnvironment env = p->process().processEnvironment();
    env.insert("TMPDIR", tmp); // where the swap script and its marker go
    p->process().setProcessEnvironment(env);
    return p;
}

QString UpdateFixture::log_file() const
{
    return root.filePath("home/Documents/Vorlan5Launcher.log");
}

QString UpdateFixture::log() const
{
    return QString::fromUtf8(testenv::read_file(log_file()));
}

} // namespace e2eupdate
