// An update run killed with SIGKILL at each distinct point, then the launcher started again
// against the same server. The packaged launcher is installed into a temporary folder; the
// release changes ordinary files, adds files in new folders and replaces the executable.
// Each point is reached on an observed event (the server holding at a named place, the
// launcher blocked writing a known trace line, a file or a process appearing), never on a
// timer. After the kill every installed file must be its old or its new content, and the
// launcher must start and bring the installation to the release.
#include "kill_harness.h"
#include "test_env.h"
#include "update/update_protocol.h"
#include "update_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace e2eupdate;

namespace {

const QString BIG = QStringLiteral("data/big.bin");
const qint64 BIG_HOLD = 3 * 1024 * 1024; // where "during a large file" stops
const int ORDINARY_CHANGES = 4;          // big.bin, small.txt and the two files in new folders

enum class Point {
    before_check,
    during_large_file,
    between_files,
    after_exe_held,
    after_script_written,
    during_swap,
    during_swap_after_move
};

struct KillPoint {
    const char *name;
    Point point;
};

const KillPoint POINTS[] = {
    {"before_check", Point::before_check},
    {"during_large_file", Point::during_large_file},
    {"between_files", Point::between_files},
    {"after_exe_held", Point::after_exe_held},
    {"after_script_written", Point::after_script_written},
    {"during_swap", Point::during_swap},
    {"during_swap_after_move", Point::during_swap_after_move},
};

// Bytes that differ between `seed`s everywhere, so that a mix of two versions shows.
QByteArray pattern(int seed, int size)
{
    QByteArray out(size, '\0');
    quint32 x = 2463534242u + static_cast<quint32>(seed) * 7919u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

class UpdateKillTest : public ::testing::TestWithParam<KillPoint>, protected UpdateFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install_launcher("Vorlan5 Launcher")); // a blank in the path on purpose
        ASSERT_TRUE(write_file(install + "/" + BIG, pattern(1, 8 * 1024 * 1024)));
        ASSERT_TRUE(write_file(install + "/data/small.txt", "old small\n"));
        ASSERT_TRUE(write_file(install + "/data/keep.txt", "unchanged\n"));
        old_files = killtest::snapshot(install);
        for (auto it = old_files.cbegin(); it != old_files.cend(); ++it)
            ASSERT_TRUE(write_file(release + "/" + it.key(), it.value()));

        // The release: a larger big file, a changed small one, two files in new folders
        // (one with a blank and letters outside ASCII) and a newer, signed executable.
        ASSERT_TRUE(write_file(release + "/" + BIG, pattern(2, 8 * 1024 * 1024 + 4099)));
        ASSERT_TRUE(write_file(release + "/data/small.txt", "new small, longer than the old one\n"));
        ASSERT_TRUE(write_file(release + QStringLiteral("/new folder/\u00fcber n\u00e4chstes/notes.txt"), "notes\n"));
        ASSERT_TRUE(write_file(release + "/new folder/second.bin", pattern(3, 300 * 1024)));
        ASSERT_TRUE(put_newer_exe());
        new_files = killtest::snapshot(release);
        ASSERT_NE(new_files.value(EXE), old_files.value(EXE));
    }

    // The fixture ends the launchers and the server after this.
    void TearDown() override { kill_everything(); }

    // Every launcher of this installation and every swap script of this test.
    void kill_everything()
    {
        for (pid_t pid : killtest::processes_with_argument(swap_script()))
            ::kill(pid, SIGKILL);
        for (pid_t pid : processes_running(exe))
            ::kill(pid, SIGKILL);
    }

    static ino_t inode_of(const QString &path)
    {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    }

    // The files the server sends, in its order (the launcher's walk of the release).
    QStringList send_order() const
    {
        QStringList order;
        for (const QString &rel : updater::_manifest_paths(release))
            if (old_files.value(rel) != new_files.value(rel) || !old_files.contains(rel))
                order << rel;
        return order;
    }

    bool wait_server(const QString &text) { return server_says(text, 1, 60s); }

    // The partial files of an interrupted transfer, by their relative path.
    static QStringList partials(const QMap<QString, QByteArray> &files)
    {
        static const QRegularExpression partial(QStringLiteral("(^|/)\\.[^/]+\\.v5part-[A-Za-z0-9]{6}$"));
        QStringList out;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            if (partial.match(it.key()).hasMatch())
                out << it.key();
        return out;
    }

    // Every installed file is whole: its old content or its new one. A file of the old
    // installation never goes missing; anything else is a partial file or the ".new" file.
    void expect_each_file_old_or_new(const char *when)
    {
        const QMap<QString, QByteArray> now = killtest::snapshot(install);
        QStringList state;
        for (auto it = old_files.cbegin(); it != old_files.cend(); ++it)
            EXPECT_TRUE(now.contains(it.key())) << when << ": " << it.key().toStdString() << " is gone";
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const QString &rel = it.key();
            const bool known = old_files.contains(rel) || new_files.contains(rel);
            if (!known) {
                // The old program kept beside the new one by the swap must be whole too.
                const bool expected_leftover = partials(now).contains(rel) || rel == EXE + ".new" ||
                                               (rel == EXE + ".old" && it.value() == old_files.value(EXE));
                EXPECT_TRUE(expected_leftover) << when << ": unexpected file " << rel.toStdString();
                state << rel + QStringLiteral(" (leftover, %1 bytes)").arg(it.value().size());
                continue;
            }
            const bool is_old = old_files.contains(rel) && it.value() == old_files.value(rel);
            const bool is_new = new_files.contains(rel) && it.value() == new_files.value(rel);
            EXPECT_TRUE(is_old || is_new) << when << ": " << rel.toStdString() << " (" << it.value().size()
                                          << " bytes) is neither its old nor its new content";
            if (is_old && is_new)
                continue; // unchanged by the release
            state << rel + (is_new ? " new" : is_old ? " old" : " MIXED");
        }
        EXPECT_TRUE(QFileInfo(exe).isExecutable()) << when << ": the executable lost its mode";
        std::cout << "[kill " << GetParam().name << "] " << when << ": " << state.join(", ").toStdString() << std::endl;
    }

    QMap<QString, QByteArray> old_files, new_files;
};

} // namespace

TEST_P(UpdateKillTest, EveryFileWholeAndTheNextRunConverges)
{
    const Point point = GetParam().point;
    const QString exe_size = QString::number(new_files.value(EXE).size());
    QString hold;
    QString between;
    switch (point) {
    case Point::during_large_file:
        hold = BIG + "@" + QString::number(BIG_HOLD);
        break;
    case Point::between_files: {
        // After the whole of an ordinary file that another one follows.
        const QStringList order = send_order();
        for (int i = 0; i + 1 < order.size() && between.isEmpty(); ++i)
            if (order[i] != EXE)
                between = order[i];
        ASSERT_FALSE(between.isEmpty()) << order.join(", ").toStdString();
        hold = between + "@" + QString::number(new_files.value(between).size());
        std::cout << "[kill between_files] send order: " << order.join(", ").toStdString() << std::endl;
        break;
    }
    case Point::after_exe_held:
        hold = EXE + "@" + exe_size;
        break;
    case Point::after_script_written:
        hold = "update_end";
        break;
    default:
        break;
    }
    ASSERT_TRUE(start_server(hold.isEmpty() ? QStringList() : QStringList{"--hold-once", hold}));

    killtest::PipedLauncher first(root.filePath("home"), root.filePath("run"), tmp, root.filePath("first.out"));
    if (point == Point::before_check)
        first.fill_before_start();
    ASSERT_TRUE(first.start(exe));
    const auto context = [&] {
        return "\nlauncher:\n" + first.output().toStdString() + "\nserver:\n" + server_output().toStdString();
    };

    switch (point) {
    case Point::before_check:
        // Its standard output is full from the start: its first trace line blocks.
        ASSERT_TRUE(testenv::wait_until([&] { return killtest::blocked_writing(first.pid(), 1); }, 60s))
            << "the launcher never blocked writing its first line";
        first.kill();
        EXPECT_FALSE(server_output().contains("update_check")) << "the check arrived before the kill" << context();
        break;
    case Point::during_large_file: {
        ASSERT_TRUE(wait_server("holding at " + hold))
            << "the server never reached " << hold.toStdString() << context();
        // The launcher is writing the file beside its destination: a file without a name yet
        // (O_TMPFILE, where the file system has it) or a named partial file.
        qint64 written = 0;
        QString how;
        ASSERT_TRUE(testenv::wait_until(
            [&] {
                for (qint64 size : killtest::unnamed_files_open(first.pid(), install + "/data"))
                    if (size > 0) {
                        written = size;
                        how = "an unnamed file";
                    }
                for (const QString &rel : partials(killtest::snapshot(install)))
                    if (rel.startsWith("data/.big.bin.") && QFileInfo(install + "/" + rel).size() > 0) {
                        written = QFileInfo(install + "/" + rel).size();
                        how = rel;
                    }
                return written > 0;
            },
            30s))
            << "the launcher holds no partly written big.bin" << context();
        first.kill();
        std::cout << "[kill during_large_file] big.bin was being written to " << how.toStdString() << ", " << written
                  << " bytes so far" << std::endl;
        break;
    }
    case Point::between_files:
        ASSERT_TRUE(wait_server("holding at " + hold))
            << "the server never reached " << hold.toStdString() << context();
        ASSERT_TRUE(first.wait_for_output("[UPDATER] Updated: " + between, 30s)) << context();
        first.kill();
        break;
    case Point::after_exe_held:
        ASSERT_TRUE(wait_server("holding at " + hold))
            << "the server never reached " << hold.toStdString() << context();
        ASSERT_TRUE(first.wait_for_output("[UPDATER] Received new exe", 30s)) << context();
        first.kill();
        break;
    case Point::after_script_written: {
        ASSERT_TRUE(wait_server("holding at update_end")) << context();
        // Everything has arrived; the run waits for the last message.
        ASSERT_TRUE(testenv::wait_until(
            [&] {
                return first.output().count("[UPDATER] Updated: ") == ORDINARY_CHANGES &&
                       first.output().contains("[UPDATER] Received new exe");
            },
            30s))
            << context();
        // Room for exactly the next trace line ("Updated 4 file(s)"); the one after it blocks.
        // That is the run's "Restarting..." once the swap script is on disk and before the
        // script starts, or a line of the GUI thread, which goes on to the main window while
        // a loaded disk still syncs the new program: then the run waits for the trace lock
        // at that same point. Either way a thread sits in write() and the script waits.
        const QString updated_line = QStringLiteral("[UPDATER] Updated %1 file(s)\n").arg(ORDINARY_CHANGES);
        ASSERT_TRUE(first.leave_room(updated_line.toUtf8().size())) << "the launcher was still writing" << context();
        ::kill(static_cast<pid_t>(server.processId()), SIGUSR1);
        ASSERT_TRUE(testenv::wait_until(
            [&] { return QFileInfo::exists(swap_script()) && killtest::blocked_writing(first.pid(), 1); }, 30s))
            << "the swap script was not written, or the launcher did not stop at the next line"
            << "\nserver:\n"
            << server_output().toStdString();
        EXPECT_TRUE(killtest::processes_with_argument(swap_script()).isEmpty()) << "the swap script started early";
        first.kill();
        EXPECT_TRUE(first.output().contains(updated_line)) << context();
        EXPECT_FALSE(first.output().contains("Restarting to apply exe update")) << context();
        EXPECT_TRUE(killtest::processes_with_argument(swap_script()).isEmpty()) << "the swap script started";
        break;
    }
    case Point::during_swap: {
        // The script runs in a session of its own; it is killed, with what it started, while
        // it waits for the old launcher to end.
        const ino_t old_inode = inode_of(exe);
        pid_t sh = 0;
        ASSERT_TRUE(testenv::wait_until(
            [&] {
                for (pid_t pid : killtest::processes_with_argument(swap_script()))
                    if (!killtest::children_of(pid).isEmpty())
                        sh = pid;
                return sh != 0;
            },
            90s))
            << "no swap script with a child appeared" << context();
        const QList<pid_t> children = killtest::children_of(sh);
        ::kill(-sh, SIGKILL);
        EXPECT_EQ(inode_of(exe), old_inode) << "the script had already moved the new program in";
        ::kill(sh, SIGKILL);
        for (pid_t child : children)
            ::kill(child, SIGKILL);
        first.kill();
        EXPECT_TRUE(first.output().contains("Restarting to apply exe update")) << context();
        break;
    }
    case Point::during_swap_after_move: {
        // The new launcher the script starts cannot open its log (a FIFO nobody reads), so
        // it never reaches its first milestone and the script keeps waiting on it, the new
        // program already moved in. The first launcher opened its own log long before.
        ASSERT_TRUE(first.wait_for_output("[UPDATER] Checking for updates...", 60s)) << context();
        ASSERT_TRUE(QFile::remove(log_file()));
        ASSERT_EQ(mkfifo(QFile::encodeName(log_file()).constData(), 0600), 0);
        const ino_t old_inode = inode_of(exe);
        pid_t sh = 0;
        ASSERT_TRUE(testenv::wait_until(
            [&] {
                const QList<pid_t> scripts = killtest::processes_with_argument(swap_script());
                sh = scripts.isEmpty() ? 0 : scripts.first();
                return sh != 0 && inode_of(exe) != old_inode && !processes_running(exe).isEmpty();
            },
            90s))
            << "the script never moved the new program in and started it" << context();
        ::kill(-sh, SIGKILL);
        ::kill(sh, SIGKILL);
        kill_everything();
        ASSERT_TRUE(QFile::remove(log_file()));
        break;
    }
    }
    kill_everything();
    ASSERT_TRUE(testenv::wait_until(
        [&] { return processes_running(exe).isEmpty() && killtest::processes_with_argument(swap_script()).isEmpty(); },
        20s))
        << "processes of the killed run are still there";
    expect_each_file_old_or_new("after the kill");

    // Started again against the same server, which holds no more.
    const int server_seen = server_output().size();
    const auto again = launcher();
    again->start(exe);
    ASSERT_TRUE(again->wait_for_output("[UPDATER] Checking for updates...", 60s))
        << "the launcher did not start after the kill:\n"
        << again->output().toStdString();

    // It, and the new launcher its swap starts, bring the installation to the release; the
    // last run finds nothing to send and goes on to its window.
    const bool converged = testenv::wait_until(
        [&] {
            return server_output().mid(server_seen).contains("update_end after 0 file(s)") &&
                   log().contains("Starting the web view event loop");
        },
        150s);
    ASSERT_TRUE(converged) << "the next run did not converge:\nlauncher:\n"
                           << again->output().toStdString() << "\nserver:\n"
                           << server_output().toStdString() << "\nlog:\n"
                           << log().toStdString();
    const QMap<QString, QByteArray> final_files = killtest::snapshot(install);
    EXPECT_EQ(final_files.keys(), new_files.keys());
    for (auto it = new_files.cbegin(); it != new_files.cend(); ++it)
        EXPECT_TRUE(final_files.value(it.key()) == it.value()) << it.key().toStdString() << " differs from the release";
    EXPECT_TRUE(QFileInfo(exe).isExecutable());
    EXPECT_FALSE(processes_running(exe).isEmpty()) << "no launcher runs at the end";
    expect_each_file_old_or_new("after the next run");
}

INSTANTIATE_TEST_SUITE_P(KillPoints, UpdateKillTest, ::testing::ValuesIn(POINTS),
                         [](const ::testing::TestParamInfo<KillPoint> &info) { return std::string(info.param.name); });
