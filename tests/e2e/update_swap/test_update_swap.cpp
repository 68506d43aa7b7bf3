// The real swap: a packaged launcher installed into a temporary folder, the development
// update server serving a release with a signed newer executable, and the launcher
// replacing itself, ending with code 9 and starting again from the new file.
#include "test_env.h"
#include "update_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace e2eupdate;

namespace {

QString grouped(qint64 n)
{
    QString digits = QString::number(n);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, ',');
    return digits;
}

class UpdateSwapTest : public ::testing::Test, protected UpdateFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install_launcher("Vorlan5 Launcher")); // a blank in the path on purpose
        ASSERT_TRUE(copy_install_to_release());
    }

    // A newer launcher, signed with the given development certificate.
    QByteArray make_new_exe(const QString &signer)
    {
        EXPECT_TRUE(put_newer_exe(signer));
        return release_exe();
    }
};

} // namespace

TEST_F(UpdateSwapTest, SignedNewExecutableIsSwappedInAndStarted)
{
    const QByteArray new_exe = make_new_exe("signer");
    ASSERT_TRUE(write_file(release + "/notes/readme.txt", "what is new\n"));
    ASSERT_TRUE(start_server());

    auto first = launcher();
    first->start(exe);
    ASSERT_TRUE(first->wait_for_exit(std::chrono::seconds(90))) << first->output().toStdString();
    const QString out = first->output();
    EXPECT_EQ(first->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->process().exitCode(), 9) << out.toStdString();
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
    EXPECT_TRUE(testenv::wait_until([&] { return !QFile::exists(swap_script()); }, std::chrono::seconds(30)));
    EXPECT_FALSE(QFile::exists(exe + ".old"));
    EXPECT_FALSE(QFile::exists(swap_marker()));

    // The new launcher runs and begins the log anew; only it gets as far as its main window,
    // which tells its log from the first run's (the script may start it as soon as the first
    // one has ended, so the log cannot be set aside by name in between).
    ASSERT_TRUE(testenv::wait_until([&] { return log().contains("Qt5: setQuitOnLastWindowClosed(False)"); },
                                    std::chrono::seconds(60)))
        << log().toStdString();
    EXPECT_TRUE(log().contains("=== Vorlan5 Launcher starting ===")) << log().toStdString();
    EXPECT_FALSE(processes_running(exe).isEmpty());
    EXPECT_FALSE(log().contains("rolled back")) << log().toStdString();
    // It found itself up to date: the server had nothing more to send.
    EXPECT_TRUE(server_says("update_end after 0 file(s)", 1, std::chrono::seconds(60)))
        << server_output().toStdString();
}

TEST_F(UpdateSwapTest, ForeignSignedExecutableIsRefusedAndNothingWritten)
{
    const QByteArray original = testenv::read_file(exe);
    make_new_exe("other");
    ASSERT_TRUE(start_server());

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
    EXPECT_FALSE(QFile::exists(swap_script()));
}
