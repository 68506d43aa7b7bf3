// The update run against a scripted server: the status sequence, the outcome and what
// lands in the installation. The table's cases are in run_cases_*.cpp, one file per family;
// the cases that need more than the table gives are here.
#include "scripted_server.h"
#include "small_disk.h"
#include "test_env.h"
#include "update_run_cases.h"

#include "settings.h"
#include "update/update_protocol.h"
#include "update/update_run.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <array>
#include <gtest/gtest.h>
#include <thread>

using namespace testupdate;

namespace {

// Runs the updater against a scripted server and compares the status lines, the reported count and
// the files on disk. The fixture gives a test a temporary installation holding one old executable,
// and setup() points a run at a local port with a swap that only records. run() feeds the
// callbacks into result, which the checks read once the run has returned and the server is joined.
// The parameterised suite sends the shared table of cases down this path, while the remaining
// tests script their own server or call the updater directly.
class UpdateRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flag belongs to the updater's namespace and outlives a test, so a value left by an
        // aborted case must not reach the next run.
        updater::_abort_flag = false;
        ASSERT_TRUE(QDir(root.path()).mkpath("install"));
        install = QDir(root.filePath("install"));
        // The local QFile flushes and closes at the end of SetUp, so the content is on disk before
        // a test starts its run.
        QFile exe(install.filePath(EXE));
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
        exe.write("old launcher\n");
    }

    updater::RunSetup setup(int port)
    {
        updater::RunSetup s;
        s.exe_path = install.filePath(EXE).toStdString();
        s.host = "127.0.0.1";
        s.port = port;
        s.publisher = "Vorlan5 Development";
        s.trust_anchor = CA_DIR + "/ca.pem";
        // The lambda keeps a pointer to the fixture, so the returned setup must not be used after
        // the test object is gone.
        s.swap = [this](const std::string &data, const std::string &exe_path, const updater::StatusFn &) {
            ++result.swaps;
            result.swapped_data = data;
            result.swapped_path = exe_path;
        };
        return s;
    }

    // Each report is stored before the abort is requested, so the status that triggers an abort is
    // itself part of the compared list. The lambdas refer to this call's parameters and are valid
    // only until run() returns.
    void run(int port, const QString &abort_on_status = {}, bool abort_on_progress = false)
    {
        updater::_run(
            setup(port),
            [&](const QString &m) {
                result.statuses.push_back(m);
                if (!abort_on_status.isEmpty() && m == abort_on_status)
                    updater::abort();
            },
            [&](long long a, long long b, long long c, long long d, int e) {
                result.progress.push_back({a, b, c, d, e});
                if (abort_on_progress)
                    updater::abort();
            },
            [&](int count) { result.done.push_back(count); });
    }

    // Every file of the installation but the executable, by relative path.
    QStringList installed() const
    {
        // Hidden files are included because partial downloads have names that start with a dot.
        // The result is sorted since QDirIterator promises no order. Empty folders do not show up
        // here, so tests that care about them must ask for them by name.
        QStringList out;
        QDirIterator it(install.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString rel = install.relativeFilePath(it.next());
            if (rel != EXE)
                out << rel;
        }
        out.sort();
        return out;
    }

    QTemporaryDir root;
    QDir install;
    RunResult result;
};

void expect_statuses(const std::vector<QString> &got, const std::vector<QString> &want)
{
    QStringList g;
    for (const QString &s : got)
        g << s;
    // A length mismatch prints the whole sequence and leaves this helper before the loop could
    // index past the end of got. It does not end the calling test, whose later expectations still
    // run.
    ASSERT_EQ(got.size(), want.size()) << g.join(" | ").toStdString();
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i].endsWith('*'))
            EXPECT_TRUE(got[i].startsWith(want[i].chopped(1))) << got[i].toStdString();
        else
            EXPECT_EQ(got[i].toStdString(), want[i].toStdString());
    }
}

// Every family's cases, in one table.
std::vector<RunCase> run_cases()
{
    std::vector<RunCase> all;
    // The list holds function pointers. The vector that family() returns lives until the inner
    // loop ends, so its elements can be moved out.
    for (auto family : {exchange_cases, broken_cases, signature_cases, path_cases, disk_cases})
        for (RunCase &c : family())
            all.push_back(std::move(c));
    return all;
}

class UpdateRunCases : public UpdateRunTest, public ::testing::WithParamInterface<RunCase> {};

} // namespace

// The case's preparation works on the installation that SetUp made, before the server and the run
// exist. Its hooks may be empty std::function objects, and calling one of those would throw, hence
// the tests before the calls.
TEST_P(UpdateRunCases, StatusesOutcomeAndFiles)
{
    const RunCase &c = GetParam();
    if (c.prepare)
        c.prepare(install);
    ScriptedServer server(c.script);
    run(server.port(), c.abort_on_status, c.abort_on_progress);
    server.join();
    expect_statuses(result.statuses, c.statuses);
    // Comparing the whole vector also proves that the end was reported exactly once.
    EXPECT_EQ(result.done, std::vector<int>{c.outcome});
    if (c.check)
        c.check(result, install);
}

// GoogleTest uses these names as test names, so they must be unique across all families and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, UpdateRunCases, ::testing::ValuesIn(run_cases()),
                         [](const ::testing::TestParamInfo<RunCase> &info) { return info.param.name; });

// An installation whose folder cannot be written: the run says that it failed and why, and
// never that the installation is up to date.
TEST_F(UpdateRunTest, ReadOnlyInstallFolderSaysTheUpdateFailed)
{
    testenv::ReadOnlyFolder read_only(install.path());
    if (!read_only.error().empty())
        GTEST_SKIP() << "needs a read-only folder: " << read_only.error();
    // Two files are offered, but the expected statuses name only the first: the failed write ends
    // the run before more.txt is announced.
    ScriptedServer server([](ServerSide &s) {
        s.read_frame();
        s.file("notes.txt", "new notes");
        s.file("more.txt", "more");
        s.frame("{\"type\": \"update_end\"}");
    });
    run(server.port());
    server.join();
    // Permission bits do not stop root, so a root run expects the error of a read-only file system
    // instead of a denied permission.
    const QString why = geteuid() == 0 ? QStringLiteral("Read-only file system") : QStringLiteral("Permission denied");
    expect_statuses(result.statuses, {CHECKING, downloading("notes.txt", 9),
                                      QStringLiteral("Update failed: cannot write notes.txt: ") + why});
    EXPECT_EQ(result.done, std::vector<int>{0});
    EXPECT_TRUE(installed().isEmpty()) << installed().join(", ").toStdString();
}

TEST_F(UpdateRunTest, UnreachableServer)
{
    run(closed_port());
    // The connection error is the only status, without a preceding "Checking for updates...", and
    // the count is 0 rather than the -1 of an abort.
    expect_statuses(result.statuses, {"Cannot reach update server: Connection refused"});
    EXPECT_EQ(result.done, std::vector<int>{0});
}

TEST_F(UpdateRunTest, CheckCarriesTheManifestInCompactJson)
{
    QFile extra(install.filePath("data/x.txt"));
    ASSERT_TRUE(install.mkdir("data"));
    ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
    extra.write("x");
    // Closing flushes the byte, so the run hashes "x" and not a file that is still empty.
    extra.close();
    QByteArray check;
    ScriptedServer server([&](ServerSide &s) {
        check = s.read_frame();
        s.frame("{\"type\": \"update_end\"}");
    });
    run(server.port());
    server.join();
    auto md5 = [](const QByteArray &b) { return QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex(); };
    // The comparison is byte for byte: key order, the blank after each colon and comma, lowercase
    // hex digests and the executable ahead of data/x.txt all count.
    EXPECT_EQ(check, "{\"type\": \"update_check\", \"source\": \"Downloadables/Vorlan5 Launcher\", \"files\": ["
                     "{\"path\": \"vorlan5-launcher\", \"hash\": \"" +
                         md5("old launcher\n") +
                         "\"}, "
                         "{\"path\": \"data/x.txt\", \"hash\": \"" +
                         md5("x") + "\"}]}");
}

TEST_F(UpdateRunTest, PartialFilesOfAnInterruptedRunAreRemovedAndNeverListed)
{
    // What a quit or a kill in the middle of a transfer leaves behind, beside files that
    // only look similar and must stay.
    auto plant = [&](const QString &rel) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(install.filePath(rel)).path()));
        QFile f(install.filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half");
    };
    // A partial file has a leading dot, the target's name, ".v5part-" and exactly six letters or
    // digits, at any depth.
    const QStringList partials = {".a.txt.v5part-Ab12Cd", "new/deeper/.c.txt.v5part-XyZ789",
                                  "lib/.libx.so.v5part-000000", "dir with blank/.\u00e9t\u00e9.bin.v5part-q1W2e3"};
    // Near misses, each failing one part of that pattern: five characters after the dash, no
    // leading dot, seven characters. The last is an ordinary file that keeps lib from becoming
    // empty.
    const QStringList kept = {".notes.v5part-12345", "x.v5part-ABCDEF", ".y.v5part-ABCDEFG", "lib/keep.so"};
    for (const QString &rel : partials + kept)
        plant(rel);

    // Listed neither before a run removes them...
    QStringList listed;
    // The partial files are still on disk here, so this shows that the listing itself filters
    // them, independent of the removal.
    for (const QString &rel : updater::_manifest_paths(install.path()))
        listed << rel;
    listed.sort();
    QStringList expected = kept;
    expected << EXE;
    expected.sort();
    EXPECT_EQ(listed, expected);

    // ...nor sent by the run, which removes them and the folders that held only them.
    QByteArray check;
    ScriptedServer server([&](ServerSide &side) {
        check = side.read_frame();
        side.frame("{\"type\": \"update_end\"}");
    });
    run(server.port());
    server.join();
    EXPECT_EQ(result.done, std::vector<int>{0});
    QStringList sent;
    for (const QJsonValue &f : QJsonDocument::fromJson(check).object().value("files").toArray())
        sent << f.toObject().value("path").toString();
    sent.sort();
    EXPECT_EQ(sent, expected);
    for (const QString &rel : partials)
        EXPECT_FALSE(QFileInfo::exists(install.filePath(rel))) << rel.toStdString();
    // Removing the partial file empties new/deeper and then new, so both levels have to go, while
    // lib survives through keep.so.
    EXPECT_FALSE(install.exists("new"));
    EXPECT_FALSE(install.exists("dir with blank"));
    EXPECT_TRUE(install.exists("lib/keep.so"));
    QStringList left = installed();
    QStringList want = kept;
    want.sort();
    EXPECT_EQ(left, want);
}

TEST_F(UpdateRunTest, FailingDoneReportEndsTheRunWithoutSwap)
{
    const QByteArray good = signed_exe("signer");
    ScriptedServer server([&](ServerSide &s) {
        s.read_frame();
        s.file(EXE, good);
        s.frame("{\"type\": \"update_end\"}");
    });
    int swaps = 0;
    updater::RunSetup s = setup(server.port());
    s.swap = [&](const std::string &, const std::string &, const updater::StatusFn &) { ++swaps; };
    // The done report comes before the swap, so an exception thrown from it must leave _run and
    // prevent the swap. EXPECT_THROW catches it, which lets the server still be joined.
    EXPECT_THROW(updater::_run(s, {}, {}, [](int) { throw std::runtime_error("window gone"); }), std::runtime_error);
    server.join();
    EXPECT_EQ(swaps, 0);
}

TEST_F(UpdateRunTest, FailingStatusAndProgressDisplaysAreIgnored)
{
    ScriptedServer server([&](ServerSide &s) {
        s.read_frame();
        s.file("a.txt", pattern(100000));
        s.frame("{\"type\": \"update_end\"}");
    });
    std::vector<int> done;
    // Unlike the done report, these two callbacks may throw without ending the run: the file still
    // arrives complete and is counted.
    updater::_run(
        setup(server.port()), [](const QString &) { throw std::runtime_error("no status line"); },
        [](long long, long long, long long, long long, int) { throw std::runtime_error("no bar"); },
        [&](int n) { done.push_back(n); });
    server.join();
    EXPECT_EQ(done, std::vector<int>{1});
    EXPECT_EQ(testenv::read_file(install.filePath("a.txt")), pattern(100000));
}

TEST(UpdateCheck, DevelopmentRunReportsDoneAtOnceOnTheCallersThread)
{
    ASSERT_FALSE(settings::PACKAGED) << "unit tests are built as a development build";
    std::vector<QString> statuses;
    std::thread::id done_thread;
    // -2 is neither a file count nor the abort value, so a callback that was never called cannot
    // pass for a result.
    int done = -2;
    updater::check_and_update([&](const QString &m) { statuses.push_back(m); }, {},
                              [&](int n) {
                                  done = n;
                                  done_thread = std::this_thread::get_id();
                              });
    // Nothing waits between the call and this line, so done must have been reported before
    // check_and_update returned.
    EXPECT_EQ(done, 0);
    EXPECT_EQ(done_thread, std::this_thread::get_id());
    EXPECT_TRUE(statuses.empty());
}
