// The real swap: a packaged launcher installed into a temporary folder, the development
// update server serving a release with a signed newer executable, and the launcher
// replacing itself, ending with code 9 and starting again from the new file.
#include "launcher_process.h"
#include "test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

const QString EXE = QStringLiteral("vorlan5-launcher");

// Pids of running processes whose program is `path`.
QList<qint64> processes_running(const QString &path)
{
    QList<qint64> pids;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && QFileInfo("/proc/" + entry + "/exe").symLinkTarget() == path)
            pids << pid;
    }
    return pids;
}

QString grouped(qint64 n)
{
    QString digits = QString::number(n);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, ',');
    return digits;
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

int run(const QString &program, const QStringList &args, QString *output = nullptr)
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

class UpdateSwapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        install = root.filePath("Vorlan5 Launcher"); // a blank in the path on purpose
        release = root.filePath("release");
        for (const char *dir : {"home/Documents", "run", "tmp", "release"})
            ASSERT_TRUE(QDir(root.path()).mkpath(dir));
        QString out;
        ASSERT_EQ(run(V5_CMAKE_COMMAND, {"--install", V5_PACKAGED_TEST_BUILD, "--prefix", install}, &out), 0)
            << out.toStdString();
        exe = install + "/" + EXE;
        ASSERT_TRUE(QFileInfo(exe).isExecutable());
        // The release starts as a copy of the installation.
        QDirIterator it(install, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString from = it.next();
            ASSERT_TRUE(write_file(release + "/" + QDir(install).relativeFilePath(from), testenv::read_file(from)));
        }
    }

    void TearDown() override
    {
        for (qint64 pid : processes_running(exe))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(5000);
        }
    }

    // A newer launcher: the installed program with bytes of its own appended (the loader
    // ignores them), signed with the given development certificate.
    QByteArray make_new_exe(const QString &signer)
    {
        const QString path = release + "/" + EXE;
        EXPECT_TRUE(write_file(path, testenv::read_file(exe) + "\nvorlan5 newer build\n"));
        QFile::setPermissions(path, QFile::permissions(exe));
        const QString ca = QStringLiteral(V5_DEV_CA_DIR);
        QString out;
        EXPECT_EQ(run(testenv::bin_dir() + "/vorlan5-devupdate",
                      {"sign", "--cert", ca + "/" + signer + ".pem", "--key", ca + "/" + signer + ".key", path}, &out),
                  0)
            << out.toStdString();
        return testenv::read_file(path);
    }

    void start_server()
    {
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(testenv::bin_dir() + "/vorlan5-devupdate",
                     {"--port", QString::number(V5_TEST_UPDATE_PORT), "--release", release});
        ASSERT_TRUE(testenv::wait_until([&] {
            server_output += QString::fromUtf8(server.readAll());
            return server_output.contains("Serving") || server.state() == QProcess::NotRunning;
        }));
        ASSERT_TRUE(server_output.contains("Serving")) << server_output.toStdString();
    }

    std::unique_ptr<testenv::LauncherProcess> launcher()
    {
        auto p = std::make_unique<testenv::LauncherProcess>(root.filePath("home"), root.filePath("run"));
        QProcessEnvironment env = p->process().processEnvironment();
        env.insert("TMPDIR", root.filePath("tmp")); // where the swap script goes
        p->process().setProcessEnvironment(env);
        return p;
    }

    QString log_file() const { return root.filePath("home/Documents/Vorlan5Launcher.log"); }

    QTemporaryDir root;
    QString install, release, exe;
    QProcess server;
    QString server_output;
};

} // namespace

TEST_F(UpdateSwapTest, SignedNewExecutableIsSwappedInAndStarted)
{
    const QByteArray new_exe = make_new_exe("signer");
    ASSERT_TRUE(write_file(release + "/notes/readme.txt", "what is new\n"));
    start_server();

    auto first = launcher();
    first->start(exe);
    ASSERT_TRUE(first->wait_for_exit(std::chrono::seconds(90))) << first->output().toStdString();
    const QString out = first->output();
    EXPECT_EQ(first->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->process().exitCode(), 9) << out.toStdString();
    // Set the first run's log aside; the new launcher starts about two seconds later.
    ASSERT_TRUE(QFile::rename(log_file(), log_file() + ".first"));
    EXPECT_TRUE(out.contains("[UPDATER] Updated: notes/readme.txt")) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[UPDATER] Received new exe (%1 bytes)").arg(grouped(new_exe.size()))))
        << out.toStdString();
    EXPECT_TRUE(out.contains("[UPDATER] Updated 1 file(s)\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("[UPDATER] Restarting to apply exe update...")) << out.toStdString();
    EXPECT_EQ(testenv::read_file(install + "/notes/readme.txt"), QByteArray("what is new\n"));

    // The script moves the new file over the program, starts it and deletes itself.
    ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(exe) == new_exe; }, std::chrono::seconds(30)));
    EXPECT_FALSE(QFile::exists(exe + ".new"));
    EXPECT_TRUE(QFileInfo(exe).isExecutable());
    // It deletes itself once the new launcher has come up, and with it the old executable
    // that it kept for a rollback, and the marker that the new launcher removes.
    EXPECT_TRUE(testenv::wait_until([&] { return !QFile::exists(root.filePath("tmp/v5_update.sh")); },
                                    std::chrono::seconds(30)));
    EXPECT_FALSE(QFile::exists(exe + ".old"));
    EXPECT_FALSE(QFile::exists(root.filePath("tmp/v5_update.pending")));

    // The new launcher runs and writes its own log.
    ASSERT_TRUE(testenv::wait_until(
        [&] { return testenv::read_file(log_file()).contains("=== Vorlan5 Launcher starting ==="); },
        std::chrono::seconds(60)));
    EXPECT_FALSE(processes_running(exe).isEmpty());
    EXPECT_FALSE(testenv::read_file(log_file()).contains("rolled back"));
    // It found itself up to date: the server had nothing more to send.
    EXPECT_TRUE(testenv::wait_until(
        [&] {
            server_output += QString::fromUtf8(server.readAll());
            return server_output.contains("update_end after 0 file(s)");
        },
        std::chrono::seconds(60)))
        << server_output.toStdString();
}

TEST_F(UpdateSwapTest, ForeignSignedExecutableIsRefusedAndNothingWritten)
{
    const QByteArray original = testenv::read_file(exe);
    make_new_exe("other");
    start_server();

    auto first = launcher();
    first->start(exe);
    ASSERT_TRUE(first->wait_for_output("[UPDATER] Already up to date", std::chrono::seconds(90)))
        << first->output().toStdString();
    const QString out = first->output();
    EXPECT_TRUE(out.contains("[UPDATER] Refused vorlan5-launcher: signed by \"Other Publisher\"")) << out.toStdString();
    EXPECT_FALSE(out.contains("Restarting to apply exe update"));
    // Start-up goes on to the main window instead of ending for a swap.
    EXPECT_TRUE(testenv::wait_until([&] { return first->output().contains("setQuitOnLastWindowClosed"); },
                                    std::chrono::seconds(60)))
        << first->output().toStdString();
    EXPECT_EQ(first->process().state(), QProcess::Running);
    EXPECT_EQ(testenv::read_file(exe), original);
    EXPECT_FALSE(QFile::exists(exe + ".new"));
    EXPECT_FALSE(QFile::exists(root.filePath("tmp/v5_update.sh")));
}
