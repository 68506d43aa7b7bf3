// What the whole-program update tests share: the packaged launcher installed into a
// temporary folder, a release folder that the development update server serves on the
// fixed update port, and launchers started with their own HOME, runtime and temp folders.
#pragma once

#include "launcher_process.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <sys/types.h>

namespace e2eupdate {

extern const QString EXE; // the launcher's file name in the installation

// Writes a whole file, making its folder.
bool write_file(const QString &path, const QByteArray &bytes);
// Runs a program to its end (2 minutes at most); its exit code, -1 when it did not end
// normally. `output` gets standard output and error together.
int run(const QString &program, const QStringList &args, QString *output = nullptr);

// Pids of every process, from /proc.
QList<pid_t> all_pids();
// Pids of running processes whose program is `path`.
QList<pid_t> processes_running(const QString &path);

// Mixed into a test's fixture. Its folders live below `root`: home/Documents, run, the temp
// folder and release; the launchers' log is home/Documents/Vorlan5Launcher.log.
class UpdateFixture {
public:
    UpdateFixture() = default;
    ~UpdateFixture(); // kills the installed launchers and stops the server
    UpdateFixture(const UpdateFixture &) = delete;
    UpdateFixture &operator=(const UpdateFixture &) = delete;

    // Makes the folders and installs the packaged launcher (`cmake --install`) into
    // root/`install_name`; the launchers' temp folder is root/`tmp_name`.
    ::testing::AssertionResult install_launcher(const QString &install_name, const QString &tmp_name = "tmp");
    // The release starts as a copy of the installation.
    ::testing::AssertionResult copy_install_to_release();
    // The release's executable: the installed program with bytes of its own appended (the
    // loader ignores them), signed with the development certificate `signer`.
    ::testing::AssertionResult put_newer_exe(const QString &signer = "signer");
    // The release's executable (there already) replaced by `program`, signed with the
    // development certificate `signer`.
    ::testing::AssertionResult put_exe_from(const QString &program, const QString &signer = "signer");

    // Starts the development update server on the release; `extra` arguments go to it.
    ::testing::AssertionResult start_server(const QStringList &extra = {});
    // All the server wrote so far.
    QString server_output();
    // Waits until the server has written `text` at least `times` times in all.
    bool server_says(const QString &text, int times = 1, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // A launcher of this installation's user: the fixture's HOME, runtime and temp folders.
    std::unique_ptr<testenv::LauncherProcess> launcher();

    QString log_file() const;
    QString log() const;
    QString swap_script() const { return tmp + "/v5_update.sh"; }
    QString swap_marker() const { return tmp + "/v5_update.pending"; }
    QByteArray release_exe() const;

    QTemporaryDir root;
    QString install, release, tmp, exe;
    QProcess server;

private:
    ::testing::AssertionResult sign_release_exe(const QString &signer);

    QString server_text_;
};

} // namespace e2eupdate
