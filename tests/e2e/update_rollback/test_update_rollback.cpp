// The swap's rollback. The whole program: a packaged launcher installed into a temporary
// folder, the development update server serving a release whose signed executable ends
// with code 1 at once. The swap script must put the old launcher back and start it; that
// launcher logs the rollback, is offered the release again by its update check, and goes on
// to its main window instead of swapping again. Then the script alone, as the seam writes
// and starts it, with small programs that stand for the old and the new launcher and end,
// crash, come up or hang.
#include "platform/platform.h"
#include "test_env.h"
#include "update_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace e2eupdate;

namespace {

class UpdateRollbackTest : public ::testing::Test, protected UpdateFixture {
protected:
    void SetUp() override
    {
        // Blanks and letters outside ASCII in both folders that the script names.
        ASSERT_TRUE(install_launcher(QStringLiteral("Vorlan5 Launcher J\u00fcrgen"), QStringLiteral("tmp \u0416")));
        ASSERT_TRUE(copy_install_to_release());
    }
};

} // namespace

TEST_F(UpdateRollbackTest, ExecutableThatEndsAtStartIsRolledBackAndTheOldLauncherRuns)
{
    const QByteArray original = testenv::read_file(exe);
    ASSERT_TRUE(put_exe_from(QStringLiteral(V5_EXIT_AT_ONCE)));
    ASSERT_NE(release_exe(), original);
    ASSERT_TRUE(start_server());

    auto first = launcher();
    first->start(exe);
    ASSERT_TRUE(first->wait_for_exit(std::chrono::seconds(90))) << first->output().toStdString();
    const QString out = first->output();
    EXPECT_EQ(first->process().exitCode(), 9) << out.toStdString();
    EXPECT_TRUE(out.contains("[UPDATER] Restarting to apply exe update...")) << out.toStdString();
    EXPECT_TRUE(server_says("sent vorlan5-launcher")) << server_output().toStdString();
    // The broken one ends at once; the script puts the old launcher back and starts it, and
    // it says why in its log. Each start begins the log anew, and the script may have started
    // it before this test got here: the log is told apart by what only the restarted one
    // writes, never set aside by name (that would take the restarted launcher's open log away).
    ASSERT_TRUE(testenv::wait_until(
        [&] { return log().contains("Update rolled back: the new version ended at start (exit code 1)"); },
        std::chrono::seconds(60)))
        << "no launcher started again; install folder: "
        << QDir(install).entryList(QDir::Files).join(", ").toStdString() << "\nlog:\n"
        << log().toStdString();
    EXPECT_TRUE(log().contains("=== Vorlan5 Launcher starting ===")) << log().toStdString();
    EXPECT_EQ(testenv::read_file(exe), original) << "the old launcher is not back byte for byte";
    EXPECT_TRUE(QFileInfo(exe).isExecutable());
    EXPECT_FALSE(processes_running(exe).isEmpty());
    EXPECT_FALSE(QFile::exists(exe + ".new"));
    EXPECT_FALSE(QFile::exists(exe + ".old"));
    EXPECT_TRUE(testenv::wait_until([&] { return !QFile::exists(swap_script()) && !QFile::exists(swap_marker()); }))
        << QDir(tmp).entryList(QDir::Files).join(", ").toStdString();

    // Its update check is offered the release again...
    EXPECT_TRUE(server_says("update_check with", 2, std::chrono::seconds(60))) << server_output().toStdString();
    EXPECT_TRUE(server_says("sent vorlan5-launcher", 2, std::chrono::seconds(60))) << server_output().toStdString();
    // ...but it does not swap again in this run: it goes on to its main window.
    EXPECT_TRUE(testenv::wait_until([&] { return log().contains("Qt5: setQuitOnLastWindowClosed(False)"); },
                                    std::chrono::seconds(60)))
        << log().toStdString();
    EXPECT_EQ(testenv::read_file(exe), original);
    EXPECT_FALSE(QFile::exists(exe + ".new"));
    EXPECT_FALSE(QFile::exists(swap_script()));
    EXPECT_FALSE(processes_running(exe).isEmpty());
}

namespace {

struct ScriptCase {
    const char *name;
    const char *new_body; // shell text of the new launcher, after it has noted its start
    bool rolled_back;     // the old executable must be back and started
    const char *note;     // V5_SWAP_ROLLED_BACK that the old one gets
};

class SwapScriptTest : public ::testing::TestWithParam<ScriptCase> {};

} // namespace

TEST_P(SwapScriptTest, KeepsOrRollsBack)
{
    const ScriptCase c = GetParam();
    QTemporaryDir root;
    const QString install = root.filePath(QStringLiteral("Vorlan5 J\u00fcrgen \u0416"));
    const QString tmp = root.filePath(QStringLiteral("tmp \u00e9t\u00e9"));
    ASSERT_TRUE(QDir().mkpath(install));
    ASSERT_TRUE(QDir().mkpath(tmp));
    const QString exe = install + "/" + EXE;
    const QString events = root.filePath("events");
    const QByteArray old_bytes = "#!/bin/sh\necho \"old $V5_SWAP_ROLLED_BACK\" >> '" + events.toUtf8() + "'\n";
    const QByteArray new_bytes = "#!/bin/sh\necho new >> '" + events.toUtf8() + "'\n" + QByteArray(c.new_body) + "\n";
    ASSERT_TRUE(write_file(exe, old_bytes));
    ASSERT_TRUE(write_file(exe + ".new", new_bytes));
    for (const QString &f : {exe, exe + ".new"})
        QFile::setPermissions(f, QFile::permissions(f) | QFile::ExeOwner);

    // The seam's temp folder is TMPDIR, read when the script is written.
    const QByteArray saved_tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    const std::string exe_path = QFile::encodeName(exe).toStdString();
    std::string script;
    try {
        script = platform::write_swap_script(exe_path + ".new", exe_path);
        platform::start_swap_script(script, exe_path + ".new", exe_path);
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
    }
    qputenv("TMPDIR", saved_tmpdir);
    ASSERT_EQ(QFile::decodeName(QByteArray::fromStdString(script)), tmp + "/v5_update.sh");
    EXPECT_TRUE(QFile::exists(tmp + "/v5_update.pending"));

    ASSERT_TRUE(testenv::wait_until([&] { return !QFile::exists(tmp + "/v5_update.sh"); }, std::chrono::seconds(30)))
        << "the script did not end";
    const QByteArray expected = c.rolled_back ? "new\nold " + QByteArray(c.note) + "\n" : QByteArray("new\n");
    EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(events) == expected; }))
        << testenv::read_file(events).toStdString();
    EXPECT_EQ(testenv::read_file(exe), c.rolled_back ? old_bytes : new_bytes);
    EXPECT_TRUE(QFileInfo(exe).isExecutable());
    EXPECT_FALSE(QFile::exists(exe + ".old"));
    EXPECT_FALSE(QFile::exists(exe + ".new"));
    EXPECT_FALSE(QFile::exists(tmp + "/v5_update.pending"));
}

INSTANTIATE_TEST_SUITE_P(
    Script, SwapScriptTest,
    ::testing::Values(ScriptCase{"exits_1", "exit 1", true, "1"},
                      // A crash: the shell's status for a signal, 128 + 11.
                      ScriptCase{"crashes", "kill -SEGV $$", true, "139"},
                      ScriptCase{"comes_up_and_runs", "rm -f \"$V5_SWAP_MARKER\"\nsleep 5", false, ""},
                      ScriptCase{"comes_up_and_ends", "rm -f \"$V5_SWAP_MARKER\"\nexit 3", false, ""},
                      // A slow start (a cold cache, a virus scan) that fails after 12 s without
                      // having reached its milestone: still rolled back.
                      ScriptCase{"fails_after_12_s", "sleep 12\nexit 1", true, "1"},
                      // A slow start that reaches its milestone after 12 s: it stays.
                      ScriptCase{"comes_up_after_12_s", "sleep 12\nrm -f \"$V5_SWAP_MARKER\"\nsleep 2\nexit 3", false,
                                 ""}),
    [](const ::testing::TestParamInfo<ScriptCase> &info) { return std::string(info.param.name); });
