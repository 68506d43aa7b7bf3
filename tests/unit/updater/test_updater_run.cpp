// The update run against a scripted server: the status sequence, the outcome and what
// lands in the installation, case by case.
#include "scripted_server.h"
#include "small_disk.h"
#include "test_env.h"

#include "signing.h"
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

const QString EXE = QStringLiteral("vorlan5-launcher");
const std::string CA_DIR = V5_DEV_CA_DIR;

QByteArray pattern(int n, int seed = 0)
{
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 131 + seed) & 0xff);
    return out;
}

// A "newer launcher" signed by one of the development certificates.
QByteArray signed_exe(const std::string &who, const QByteArray &content = "new launcher build 2\n")
{
    return QByteArray::fromStdString(
        devupdate::sign_appended(content.toStdString(), CA_DIR + "/" + who + ".pem", CA_DIR + "/" + who + ".key"));
}

QString downloading(const QString &rel, long long size)
{
    return QStringLiteral("Downloading: %1 (%2 bytes)").arg(rel, updater::_grouped(size));
}

struct RunResult {
    std::vector<QString> statuses;
    std::vector<std::array<long long, 5>> progress;
    std::vector<int> done;
    int swaps = 0;
    std::string swapped_data;
    std::string swapped_path;
};

struct RunCase {
    using Check = std::function<void(const struct RunResult &, const QDir &)>;
    using Prepare = std::function<void(const QDir &)>;
    RunCase(std::string n, std::function<void(ServerSide &)> sc, std::vector<QString> st, int o, Check ch = {},
            Prepare pr = {}, QString abort_status = {}, bool abort_progress = false)
        : name(std::move(n)), script(std::move(sc)), statuses(std::move(st)), outcome(o), check(std::move(ch)),
          prepare(std::move(pr)), abort_on_status(std::move(abort_status)), abort_on_progress(abort_progress)
    {
    }
    std::string name;
    std::function<void(ServerSide &)> script;
    std::vector<QString> statuses; // an entry ending in '*' matches by prefix
    int outcome;
    std::function<void(const RunResult &, const QDir &install)> check;
    std::function<void(const QDir &install)> prepare;
    QString abort_on_status;
    bool abort_on_progress = false;
};

class UpdateRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        updater::_abort_flag = false;
        ASSERT_TRUE(QDir(root.path()).mkpath("install"));
        install = QDir(root.filePath("install"));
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
        s.swap = [this](const std::string &data, const std::string &exe_path, const updater::StatusFn &) {
            ++result.swaps;
            result.swapped_data = data;
            result.swapped_path = exe_path;
        };
        return s;
    }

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
    ASSERT_EQ(got.size(), want.size()) << g.join(" | ").toStdString();
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i].endsWith('*'))
            EXPECT_TRUE(got[i].startsWith(want[i].chopped(1))) << got[i].toStdString();
        else
            EXPECT_EQ(got[i].toStdString(), want[i].toStdString());
    }
}

const QString CHECKING = QStringLiteral("Checking for updates...");
const QString UP_TO_DATE = QStringLiteral("Already up to date");

std::vector<RunCase> run_cases()
{
    const QByteArray good = signed_exe("signer");
    const QByteArray other = signed_exe("other");
    const QByteArray rogue = signed_exe("rogue");
    QByteArray tampered = good;
    tampered[3] = 'X';
    const QByteArray lib_signed = signed_exe("signer", "library code");
    const QByteArray ten = pattern(10240, 1), twenty = pattern(20480, 2);
    auto skip_check = [](ServerSide &s) { s.read_frame(); };
    auto refused_path = [](const QString &rel) {
        return QStringLiteral("Refused %1: the path leads outside the install folder").arg(rel);
    };

    std::vector<RunCase> cases;
    cases.push_back({"ImmediateEnd", [=](ServerSide &s) { skip_check(s); s.frame("{\"type\": \"update_end\"}"); },
                     {CHECKING, UP_TO_DATE}, 0});
    cases.push_back({"ClosedConnection", [=](ServerSide &s) { skip_check(s); }, {CHECKING, UP_TO_DATE}, 0});
    for (const char *empty : {"{}", "null", "0", "false", "\"\"", "[]"})
        cases.push_back({std::string("EmptyMessageEnds_") + std::to_string(cases.size()),
                         [=](ServerSide &s) { skip_check(s); s.frame(empty); s.file("late.txt", "x"); },
                         {CHECKING, UP_TO_DATE}, 0,
                         [](const RunResult &, const QDir &install) { EXPECT_FALSE(install.exists("late.txt")); }});

    cases.push_back({"SignedExecutableEndsInTheSwap",
                     [=](ServerSide &s) { skip_check(s); s.file(EXE, good); s.frame("{\"type\": \"update_end\"}"); },
                     {CHECKING, downloading(EXE, good.size()),
                      QStringLiteral("Received new exe (%1 bytes)").arg(updater::_grouped(good.size())),
                      "Updated 0 file(s)"},
                     1,
                     [=](const RunResult &r, const QDir &install) {
                         EXPECT_EQ(r.swaps, 1);
                         EXPECT_EQ(QByteArray::fromStdString(r.swapped_data), good);
                         EXPECT_EQ(QString::fromStdString(r.swapped_path), install.filePath(EXE));
                         // Never written over the running executable.
                         EXPECT_EQ(testenv::read_file(install.filePath(EXE)), QByteArray("old launcher\n"));
                     }});
    struct Bad {
        const char *name;
        QByteArray bytes;
        QString why;
    };
    for (const Bad &bad : {Bad{"Unsigned", "new launcher build 2\n", "Refused vorlan5-launcher: no signature"},
                           Bad{"OtherPublisher", other,
                               "Refused vorlan5-launcher: signed by \"Other Publisher\", not by \"Vorlan5 Development\""},
                           Bad{"UntrustedCa", rogue, "Refused vorlan5-launcher: signature is not valid*"},
                           Bad{"Tampered", tampered, "Refused vorlan5-launcher: signature is not valid*"}}) {
        const QByteArray bytes = bad.bytes;
        cases.push_back({std::string("ExecutableRefused_") + bad.name,
                         [=](ServerSide &s) { skip_check(s); s.file(EXE, bytes); s.frame("{\"type\": \"update_end\"}"); },
                         {CHECKING, downloading(EXE, bytes.size()), bad.why, UP_TO_DATE}, 0,
                         [](const RunResult &r, const QDir &install) {
                             EXPECT_EQ(r.swaps, 0);
                             EXPECT_EQ(testenv::read_file(install.filePath(EXE)), QByteArray("old launcher\n"));
                             EXPECT_FALSE(install.exists(EXE + ".new"));
                         }});
    }

    // The executable under another spelling of its name is still the executable: signed or
    // refused, never written over it as an ordinary file.
    for (const char *spelling : {"./vorlan5-launcher", "sub/../vorlan5-launcher", ".\\vorlan5-launcher"}) {
        const QString rel = QString::fromLatin1(spelling);
        const QByteArray plain("unsigned build\n");
        cases.push_back({"ExecutableRespelledIsCheckedLikeIt_" + std::to_string(cases.size()),
                         [=](ServerSide &s) {
                             skip_check(s);
                             s.file(rel, plain);
                             s.file(rel, good);
                             s.frame("{\"type\": \"update_end\"}");
                         },
                         {CHECKING, downloading(rel, plain.size()),
                          QStringLiteral("Refused %1: no signature").arg(rel), downloading(rel, good.size()),
                          QStringLiteral("Received new exe (%1 bytes)").arg(updater::_grouped(good.size())),
                          "Updated 0 file(s)"},
                         1,
                         [=](const RunResult &r, const QDir &install) {
                             EXPECT_EQ(r.swaps, 1);
                             EXPECT_EQ(QByteArray::fromStdString(r.swapped_data), good);
                             EXPECT_EQ(testenv::read_file(install.filePath(EXE)), QByteArray("old launcher\n"));
                         }});
    }
    // Names that are no valid text (a lone surrogate) or hold NUL name no file anywhere; a
    // lone surrogate once hid "..", "\\" and the drive from the path check.
    {
        const QString surrogate_up = QStringLiteral("../escaped") + QChar(0xD800) + QStringLiteral(".txt");
        const QString surrogate_back = QStringLiteral("sub") + QChar(0xDC00) + QStringLiteral("\\..\\..\\up.txt");
        const QString with_nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b.txt");
        cases.push_back({"PathsThatAreNoTextAreRefused",
                         [=](ServerSide &s) {
                             skip_check(s);
                             s.file(surrogate_up, "evil");
                             s.file(surrogate_back, "evil");
                             s.file(with_nul, "evil");
                             s.frame("{\"type\": \"update_end\"}");
                         },
                         {CHECKING, downloading(surrogate_up, 4), refused_path(surrogate_up),
                          downloading(surrogate_back, 4), refused_path(surrogate_back), downloading(with_nul, 4),
                          refused_path(with_nul), UP_TO_DATE},
                         0,
                         [](const RunResult &, const QDir &install) {
                             QDir up(install);
                             up.cdUp();
                             EXPECT_EQ(up.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                                       QStringList{QStringLiteral("install")});
                             EXPECT_EQ(install.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                                       QStringList{EXE});
                         }});
    }

    cases.push_back({"EmptyFileIsWrittenAndCounted",
                     [=](ServerSide &s) { skip_check(s); s.file("empty.txt", ""); s.frame("{\"type\": \"update_end\"}"); },
                     {CHECKING, downloading("empty.txt", 0), "Updated: empty.txt", "Updated 1 file(s)"}, 1,
                     [](const RunResult &r, const QDir &install) {
                         EXPECT_TRUE(install.exists("empty.txt"));
                         EXPECT_EQ(QFileInfo(install.filePath("empty.txt")).size(), 0);
                         EXPECT_TRUE(r.progress.empty());
                     }});
    cases.push_back({"ExecutableNameInOtherCaseOrSubfolderIsOrdinary",
                     [=](ServerSide &s) {
                         skip_check(s);
                         s.file("Vorlan5-Launcher", "case");
                         s.file("sub/vorlan5-launcher", "nested");
                         s.frame("{\"type\": \"update_end\"}");
                     },
                     {CHECKING, downloading("Vorlan5-Launcher", 4), "Updated: Vorlan5-Launcher",
                      downloading("sub/vorlan5-launcher", 6), "Updated: sub/vorlan5-launcher", "Updated 2 file(s)"},
                     2,
                     [](const RunResult &r, const QDir &install) {
                         EXPECT_EQ(r.swaps, 0);
                         EXPECT_EQ(testenv::read_file(install.filePath("Vorlan5-Launcher")), QByteArray("case"));
                         EXPECT_EQ(testenv::read_file(install.filePath("sub/vorlan5-launcher")), QByteArray("nested"));
                     }});
    cases.push_back({"OverallTotalGrowsAsFilesAreAnnounced",
                     [=](ServerSide &s) {
                         skip_check(s);
                         s.file("ten.bin", ten);
                         s.file("twenty.bin", twenty);
                         s.frame("{\"type\": \"update_end\"}");
                     },
                     {CHECKING, downloading("ten.bin", 10240), "Updated: ten.bin", downloading("twenty.bin", 20480),
                      "Updated: twenty.bin", "Updated 2 file(s)"},
                     2,
                     [=](const RunResult &r, const QDir &install) {
                         ASSERT_FALSE(r.progress.empty());
                         for (const auto &p : r.progress) {
                             if (p[4] == 1)
                                 EXPECT_EQ(p[3], 10) << "total during the first file";
                             else
                                 EXPECT_EQ(p[3], 30) << "total during the second file";
                         }
                         EXPECT_EQ(r.progress.back(), (std::array<long long, 5>{20, 20, 30, 30, 2}));
                         EXPECT_EQ(testenv::read_file(install.filePath("twenty.bin")), twenty);
                     }});
    const QByteArray big = pattern(1234567, 3);
    cases.push_back({"SizeIsGroupedInThousands",
                     [=](ServerSide &s) { skip_check(s); s.file("big.bin", big); s.frame("{\"type\": \"update_end\"}"); },
                     {CHECKING, "Downloading: big.bin (1,234,567 bytes)", "Updated: big.bin", "Updated 1 file(s)"}, 1,
                     [=](const RunResult &, const QDir &install) {
                         EXPECT_EQ(testenv::read_file(install.filePath("big.bin")), big);
                     }});

    cases.push_back({"PathsLeavingTheInstallFolderAreRefused",
                     [=](ServerSide &s) {
                         skip_check(s);
                         for (const char *p : {"../evil.txt", "C:/evil.txt", "c:evil.txt", "/evil.txt", "\\evil.txt",
                                               "a/../../evil.txt", "a\\..\\..\\evil.txt", "out/evil.txt", "..", "."})
                             s.file(p, "evil");
                         s.file("dir/../b.txt", "bee");
                         s.frame("{\"type\": \"update_end\"}");
                     },
                     {CHECKING, downloading("../evil.txt", 4), refused_path("../evil.txt"),
                      downloading("C:/evil.txt", 4), refused_path("C:/evil.txt"),
                      downloading("c:evil.txt", 4), refused_path("c:evil.txt"),
                      downloading("/evil.txt", 4), refused_path("/evil.txt"),
                      downloading("\\evil.txt", 4), refused_path("\\evil.txt"),
                      downloading("a/../../evil.txt", 4), refused_path("a/../../evil.txt"),
                      downloading("a\\..\\..\\evil.txt", 4), refused_path("a\\..\\..\\evil.txt"),
                      downloading("out/evil.txt", 4), refused_path("out/evil.txt"),
                      downloading("..", 4), refused_path(".."),
                      downloading(".", 4), refused_path("."),
                      downloading("dir/../b.txt", 3), "Updated: dir/../b.txt", "Updated 1 file(s)"},
                     1,
                     [](const RunResult &, const QDir &install) {
                         QDir up(install);
                         up.cdUp();
                         EXPECT_FALSE(up.exists("evil.txt"));
                         EXPECT_FALSE(QFile::exists("/evil.txt"));
                         EXPECT_FALSE(QDir(up.filePath("outside")).exists("evil.txt"));
                         EXPECT_EQ(testenv::read_file(install.filePath("b.txt")), QByteArray("bee"));
                         EXPECT_FALSE(install.exists("dir"));
                     },
                     [](const QDir &install) {
                         // "out" is a link from the installation to a folder outside it.
                         QDir up(install);
                         up.cdUp();
                         ASSERT_TRUE(up.mkdir("outside"));
                         ASSERT_TRUE(QFile::link(up.filePath("outside"), install.filePath("out")));
                     }});

    // Files that would only point Qt at code from elsewhere are never placed, wherever they
    // are and however large; the rest of the release goes on. On Linux the Windows names
    // (and another spelling of qt.conf, which Qt here never reads) are ordinary files.
    {
        const QByteArray conf("[Paths]\nPlugins = /tmp/elsewhere\n");
        const QByteArray big_conf = conf + QByteArray(100000, '#');
        const auto redirect = [](const QString &rel) {
            return QStringLiteral("Refused %1: it would tell Qt or Windows where to load code from").arg(rel);
        };
        cases.push_back({"CodeLoadingRedirectsAreRefused",
                         [=](ServerSide &s) {
                             skip_check(s);
                             s.file("qt.conf", conf);
                             s.file("sub/qt.conf", conf);
                             s.file("plugins/../qt.conf", big_conf);
                             s.file("vorlan5-launcher.exe.local", "x");
                             s.file("vorlan5-launcher.exe.manifest", "x");
                             s.file("QT.CONF", "x");
                             s.file("a.txt", "a");
                             s.frame("{\"type\": \"update_end\"}");
                         },
                         {CHECKING, downloading("qt.conf", conf.size()), redirect("qt.conf"),
                          downloading("sub/qt.conf", conf.size()), redirect("sub/qt.conf"),
                          downloading("plugins/../qt.conf", big_conf.size()), redirect("plugins/../qt.conf"),
                          downloading("vorlan5-launcher.exe.local", 1), "Updated: vorlan5-launcher.exe.local",
                          downloading("vorlan5-launcher.exe.manifest", 1), "Updated: vorlan5-launcher.exe.manifest",
                          downloading("QT.CONF", 1), "Updated: QT.CONF", downloading("a.txt", 1), "Updated: a.txt",
                          "Updated 4 file(s)"},
                         4,
                         [](const RunResult &, const QDir &install) {
                             // No qt.conf, and no folder made for one.
                             EXPECT_EQ(install.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                                       (QStringList{"a.txt", "QT.CONF", EXE, "vorlan5-launcher.exe.local",
                                                    "vorlan5-launcher.exe.manifest"}));
                         }});
    }

    // A link on the way whose target is missing reads as a folder to be made inside, but
    // leads outside: refused like any path that leads out, and the rest goes on.
    cases.push_back({"DanglingLinkOnTheWayIsRefused",
                     [=](ServerSide &s) {
                         skip_check(s);
                         s.file("gone/evil.txt", "evil");
                         s.file("sub/gone/evil.txt", "evil");
                         s.file("gone/new/evil.txt", "evil");
                         s.file("after.txt", "after");
                         s.frame("{\"type\": \"update_end\"}");
                     },
                     {CHECKING, downloading("gone/evil.txt", 4), refused_path("gone/evil.txt"),
                      downloading("sub/gone/evil.txt", 4), refused_path("sub/gone/evil.txt"),
                      downloading("gone/new/evil.txt", 4), refused_path("gone/new/evil.txt"),
                      downloading("after.txt", 5), "Updated: after.txt", "Updated 1 file(s)"},
                     1,
                     [](const RunResult &, const QDir &install) {
                         QDir up(install);
                         up.cdUp();
                         EXPECT_EQ(up.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                                   (QStringList{"install", "outside"}));
                         EXPECT_EQ(QDir(up.filePath("outside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                                   QStringList());
                         EXPECT_EQ(testenv::read_file(install.filePath("after.txt")), QByteArray("after"));
                     },
                     [](const QDir &install) {
                         QDir up(install);
                         up.cdUp();
                         ASSERT_TRUE(up.mkdir("outside"));
                         ASSERT_TRUE(QFile::link(up.filePath("outside/missing"), install.filePath("gone")));
                         ASSERT_TRUE(install.mkdir("sub"));
                         ASSERT_TRUE(QFile::link(up.filePath("outside/missing"), install.filePath("sub/gone")));
                     }});

    cases.push_back({"AbortBeforeAMessage",
                     [=](ServerSide &s) { skip_check(s); s.file("a.txt", "a"); s.frame("{\"type\": \"update_end\"}"); },
                     {CHECKING, "Update aborted by user"}, -1,
                     [](const RunResult &, const QDir &install) { EXPECT_FALSE(install.exists("a.txt")); }, {},
                     CHECKING});
    const QByteArray slow = pattern(400000, 4);
    cases.push_back({"AbortInsideContent",
                     [=](ServerSide &s) {
                         skip_check(s);
                         s.send(file_frame("slow.bin", slow.size()) + slow.left(1000));
                         // The rest only once the client has noticed the abort and gone.
                     },
                     {CHECKING, downloading("slow.bin", slow.size())}, -1,
                     [](const RunResult &r, const QDir &install) {
                         EXPECT_EQ(r.progress.size(), 1u);
                         EXPECT_FALSE(install.exists("slow.bin"));
                     },
                     {}, {}, true});
    cases.push_back({"StreamEndsInsideTheThirdFile",
                     [=](ServerSide &s) {
                         skip_check(s);
                         s.file("a.txt", "aaa");
                         s.file("sub/b.txt", "bbb");
                         s.send(file_frame("new/c.txt", 1000) + QByteArray(10, 'c'));
                     },
                     {CHECKING, downloading("a.txt", 3), "Updated: a.txt", downloading("sub/b.txt", 3),
                      "Updated: sub/b.txt", downloading("new/c.txt", 1000), "Failed receiving new/c.txt",
                      "Updated 2 file(s)"},
                     2,
                     [=](const RunResult &, const QDir &install) {
                         // No half-written file, no temporary file, no folder made for it.
                         EXPECT_EQ(QDir(install).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                                   (QStringList{"a.txt", "sub", EXE}));
                     }});
    cases.push_back({"FailedTransferBeforeAnythingStored",
                     [=](ServerSide &s) { skip_check(s); s.send(file_frame("c.txt", 10) + "abc"); },
                     {CHECKING, downloading("c.txt", 10), "Failed receiving c.txt"}, 0});
    cases.push_back({"UnwritableFolderEndsTheExchange",
                     [=](ServerSide &s) {
                         skip_check(s);
                         s.file("a.txt", "a");
                         s.file("blocker/b.txt", "b");
                         s.file("c.txt", "c");
                         s.frame("{\"type\": \"update_end\"}");
                     },
                     {CHECKING, downloading("a.txt", 1), "Updated: a.txt", downloading("blocker/b.txt", 1),
                      "Update failed: cannot create folder*", "Updated 1 file(s)"},
                     1,
                     [](const RunResult &, const QDir &install) { EXPECT_FALSE(install.exists("c.txt")); },
                     [](const QDir &install) {
                         QFile f(install.filePath("blocker"));
                         ASSERT_TRUE(f.open(QIODevice::WriteOnly)); // a file where a folder is needed
                     }});
    cases.push_back({"UnwritableFileEndsTheExchange",
                     [=](ServerSide &s) {
                         skip_check(s);
                         s.file("a.txt", "a");
                         s.file("taken", "b");
                         s.frame("{\"type\": \"update_end\"}");
                     },
                     {CHECKING, downloading("a.txt", 1), "Updated: a.txt", downloading("taken", 1),
                      "Update failed: cannot write taken*", "Updated 1 file(s)"},
                     1,
                     [](const RunResult &, const QDir &install) {
                         EXPECT_TRUE(QFileInfo(install.filePath("taken")).isDir());
                         EXPECT_EQ(QDir(install).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                                   (QStringList{"a.txt", "taken", EXE}));
                     },
                     [](const QDir &install) {
                         // A non-empty folder where the file should go.
                         ASSERT_TRUE(install.mkpath("taken/inside"));
                     }});
    // Small files are written on a thread of their own while the next ones are received: a
    // failure that the receiving side meets after them still comes after all they show.
    cases.push_back(
        {"ProtocolErrorAfterSmallFilesComesAfterTheirStatuses",
         [=](ServerSide &s) {
             skip_check(s);
             s.file("a.txt", "a");
             s.file("sub/b.txt", "bb");
             s.frame("[1]");
         },
         {CHECKING, downloading("a.txt", 1), "Updated: a.txt", downloading("sub/b.txt", 2), "Updated: sub/b.txt",
          "Update failed: the server sent a message that is not an object", "Updated 2 file(s)"},
         2,
         [](const RunResult &, const QDir &install) { EXPECT_TRUE(install.exists("sub/b.txt")); }});
    {
        // Many small files across folders, with a large one between them: every file lands
        // with its content, and the statuses keep the server's order.
        std::vector<std::pair<QString, QByteArray>> files;
        for (int i = 0; i < 600; ++i)
            files.emplace_back(QStringLiteral("d%1/f%2.bin").arg(i / 150).arg(i), pattern(1 + i * 37 % 9000, i));
        files.insert(files.begin() + 300, {QStringLiteral("d1/large.bin"), pattern(200000, 7)});
        std::vector<QString> want{CHECKING};
        for (const auto &[rel, content] : files) {
            want.push_back(downloading(rel, content.size()));
            want.push_back("Updated: " + rel);
        }
        want.push_back(QStringLiteral("Updated %1 file(s)").arg(files.size()));
        cases.push_back({"ManySmallFilesLandInTheServersOrder",
                         [=](ServerSide &s) {
                             skip_check(s);
                             for (const auto &[rel, content] : files)
                                 s.file(rel, content);
                             s.frame("{\"type\": \"update_end\"}");
                         },
                         want, static_cast<int>(files.size()),
                         [=](const RunResult &, const QDir &install) {
                             for (const auto &[rel, content] : files) {
                                 QFile f(install.filePath(rel));
                                 ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << rel.toStdString();
                                 EXPECT_EQ(f.readAll(), content) << rel.toStdString();
                             }
                         }});
    }
    cases.push_back({"JsonArrayEndsTheExchange",
                     [=](ServerSide &s) { skip_check(s); s.frame("[1]"); s.file("a.txt", "a"); },
                     {CHECKING, "Update failed: the server sent a message that is not an object"}, 0});
    cases.push_back({"FileWithoutSizeEndsTheExchange",
                     [=](ServerSide &s) {
                         skip_check(s);
                         s.frame("{\"type\": \"update_file\", \"path\": \"a.txt\"}");
                         s.send("a");
                     },
                     {CHECKING, "Update failed: an \"update_file\" message without a valid \"size\""}, 0});
    // Sizes no byte count can be (a fraction, negative, beyond 64 bits, not a number).
    for (const char *size : {"1.5", "-1", "1e300", "\"12\""})
        cases.push_back({"FileWithAnInvalidSizeEndsTheExchange_" + std::to_string(cases.size()),
                         [=](ServerSide &s) {
                             skip_check(s);
                             s.frame(QByteArray("{\"type\": \"update_file\", \"path\": \"a.txt\", \"size\": ") + size + "}");
                             s.send("a");
                         },
                         {CHECKING, "Update failed: an \"update_file\" message without a valid \"size\""},
                         0});
    cases.push_back({"FileWithoutPathEndsTheExchange",
                     [=](ServerSide &s) { skip_check(s); s.frame("{\"type\": \"update_file\", \"size\": 1}"); },
                     {CHECKING, "Update failed: an \"update_file\" message without \"path\""}, 0});
    cases.push_back({"MessageWithoutTypeEndsTheExchange",
                     [=](ServerSide &s) { skip_check(s); s.frame("{\"path\": \"a.txt\"}"); },
                     {CHECKING, "Update failed: the server sent a message without \"type\""}, 0});
    cases.push_back({"InvalidJsonEndsTheExchange",
                     [=](ServerSide &s) { skip_check(s); s.frame("{\"type\": "); },
                     {CHECKING, "Update failed: the server sent a message that is no valid JSON"}, 0});
    cases.push_back({"FrameOver16MiBIsRefused",
                     [=](ServerSide &s) {
                         skip_check(s);
                         const quint32 n = 17u * 1024 * 1024;
                         QByteArray head;
                         head.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
                         s.send(head + "{}");
                     },
                     {CHECKING, "Update failed: message of 17825792 bytes is over the 16 MiB limit"}, 0});
    cases.push_back({"UnknownMessageIsSkipped",
                     [=](ServerSide &s) {
                         skip_check(s);
                         s.frame("{\"type\": \"hello\", \"size\": 5}");
                         s.file("a.txt", "a");
                         s.frame("{\"type\": \"update_end\"}");
                     },
                     {CHECKING, downloading("a.txt", 1), "Updated: a.txt", "Updated 1 file(s)"}, 1});
    cases.push_back({"ExecutableHeldBeforeAFailureIsStillSwapped",
                     [=](ServerSide &s) {
                         skip_check(s);
                         s.file(EXE, good);
                         s.send(file_frame("a.txt", 100) + "short");
                     },
                     {CHECKING, downloading(EXE, good.size()), "Received new exe*", downloading("a.txt", 100),
                      "Failed receiving a.txt", "Updated 0 file(s)"},
                     1, [](const RunResult &r, const QDir &) { EXPECT_EQ(r.swaps, 1); }});
    cases.push_back({"LibrariesNeedASignature",
                     [=](ServerSide &s) {
                         skip_check(s);
                         s.file("lib/libplain.so", "unsigned library");
                         s.file("lib/libsigned.so.1", lib_signed);
                         s.frame("{\"type\": \"update_end\"}");
                     },
                     {CHECKING, downloading("lib/libplain.so", 16), "Refused lib/libplain.so: no signature",
                      downloading("lib/libsigned.so.1", lib_signed.size()), "Updated: lib/libsigned.so.1",
                      "Updated 1 file(s)"},
                     1,
                     [=](const RunResult &, const QDir &install) {
                         EXPECT_EQ(QDir(install.filePath("lib")).entryList(QDir::Files | QDir::Hidden),
                                   QStringList{"libsigned.so.1"});
                         // Stored as received, signature included.
                         EXPECT_EQ(testenv::read_file(install.filePath("lib/libsigned.so.1")), lib_signed);
                     }});
    cases.push_back({"ReplacedFileKeepsItsPermissions",
                     [=](ServerSide &s) { skip_check(s); s.file("tool.sh", "#!/bin/sh\necho new\n"); s.frame("{}"); },
                     {CHECKING, downloading("tool.sh", 19), "Updated: tool.sh", "Updated 1 file(s)"}, 1,
                     [](const RunResult &, const QDir &install) {
                         EXPECT_EQ(testenv::read_file(install.filePath("tool.sh")), QByteArray("#!/bin/sh\necho new\n"));
                         EXPECT_TRUE(QFile::permissions(install.filePath("tool.sh")) & QFile::ExeOwner);
                     },
                     [](const QDir &install) {
                         QFile f(install.filePath("tool.sh"));
                         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                         f.write("#!/bin/sh\necho old\n");
                         f.close();
                         f.setPermissions(f.permissions() | QFile::ExeOwner);
                     }});
    return cases;
}

void PrintTo(const RunCase &c, std::ostream *os)
{
    *os << c.name;
}

class UpdateRunCases : public UpdateRunTest, public ::testing::WithParamInterface<RunCase> {};

} // namespace

TEST_P(UpdateRunCases, StatusesOutcomeAndFiles)
{
    const RunCase &c = GetParam();
    if (c.prepare)
        c.prepare(install);
    ScriptedServer server(c.script);
    run(server.port(), c.abort_on_status, c.abort_on_progress);
    server.join();
    expect_statuses(result.statuses, c.statuses);
    EXPECT_EQ(result.done, std::vector<int>{c.outcome});
    if (c.check)
        c.check(result, install);
}

INSTANTIATE_TEST_SUITE_P(Table, UpdateRunCases, ::testing::ValuesIn(run_cases()),
                         [](const ::testing::TestParamInfo<RunCase> &info) { return info.param.name; });

// An installation whose folder cannot be written: the run says that it failed and why, and
// never that the installation is up to date.
TEST_F(UpdateRunTest, ReadOnlyInstallFolderSaysTheUpdateFailed)
{
    testenv::ReadOnlyFolder read_only(install.path());
    if (!read_only.error().empty())
        GTEST_SKIP() << "needs a read-only folder: " << read_only.error();
    ScriptedServer server([](ServerSide &s) {
        s.read_frame();
        s.file("notes.txt", "new notes");
        s.file("more.txt", "more");
        s.frame("{\"type\": \"update_end\"}");
    });
    run(server.port());
    server.join();
    const QString why = geteuid() == 0 ? QStringLiteral("Read-only file system") : QStringLiteral("Permission denied");
    expect_statuses(result.statuses, {CHECKING, downloading("notes.txt", 9),
                                      QStringLiteral("Update failed: cannot write notes.txt: ") + why});
    EXPECT_EQ(result.done, std::vector<int>{0});
    EXPECT_TRUE(installed().isEmpty()) << installed().join(", ").toStdString();
}

TEST_F(UpdateRunTest, UnreachableServer)
{
    run(closed_port());
    expect_statuses(result.statuses, {"Cannot reach update server: Connection refused"});
    EXPECT_EQ(result.done, std::vector<int>{0});
}

TEST_F(UpdateRunTest, CheckCarriesTheManifestInCompactJson)
{
    QFile extra(install.filePath("data/x.txt"));
    ASSERT_TRUE(install.mkdir("data"));
    ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
    extra.write("x");
    extra.close();
    QByteArray check;
    ScriptedServer server([&](ServerSide &s) {
        check = s.read_frame();
        s.frame("{\"type\": \"update_end\"}");
    });
    run(server.port());
    server.join();
    auto md5 = [](const QByteArray &b) { return QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex(); };
    EXPECT_EQ(check, "{\"type\": \"update_check\", \"source\": \"Downloadables/Vorlan5 Launcher\", \"files\": ["
                     "{\"path\": \"vorlan5-launcher\", \"hash\": \"" + md5("old launcher\n") + "\"}, "
                     "{\"path\": \"data/x.txt\", \"hash\": \"" + md5("x") + "\"}]}");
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
    const QStringList partials = {".a.txt.v5part-Ab12Cd", "new/deeper/.c.txt.v5part-XyZ789",
                                  "lib/.libx.so.v5part-000000", "dir with blank/.\u00e9t\u00e9.bin.v5part-q1W2e3"};
    const QStringList kept = {".notes.v5part-12345", "x.v5part-ABCDEF", ".y.v5part-ABCDEFG", "lib/keep.so"};
    for (const QString &rel : partials + kept)
        plant(rel);

    // Listed neither before a run removes them...
    QStringList listed;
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
    int done = -2;
    updater::check_and_update([&](const QString &m) { statuses.push_back(m); }, {},
                              [&](int n) {
                                  done = n;
                                  done_thread = std::this_thread::get_id();
                              });
    EXPECT_EQ(done, 0);
    EXPECT_EQ(done_thread, std::this_thread::get_id());
    EXPECT_TRUE(statuses.empty());
}
