// Update run cases: paths that lead outside the install folder and files that would redirect
// code loading are refused, and the rest of the release goes on.
#include "test_env.h"
#include "update_run_cases.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace testupdate {

// Builds update runs in which a served path leads outside the install folder, names no file, or
// would redirect code loading. Each entry joins a server script with the messages the run must
// give, the number it must end with and a look at the disk afterwards; two entries also lay links
// through prepares. Messages are listed in the order the files are served, so a file added to a
// script needs its lines at the same place in expects. In all but the first case a good file
// follows the refused ones, which shows that a refusal does not end the run.
std::vector<RunCase> path_cases()
{
    std::vector<RunCase> cases;
    // Names that are no valid text (a lone surrogate) or hold NUL name no file anywhere; a
    // lone surrogate once hid "..", "\\" and the drive from the path check.
    {
        const QString surrogate_up = QStringLiteral("../escaped") + QChar(0xD800) + QStringLiteral(".txt");
        // Here it is a low surrogate with no high one before it. With backslashes read as
        // separators, the first ".." only undoes the "sub" part and the second one leaves the
        // install folder.
        const QString surrogate_back = QStringLiteral("sub") + QChar(0xDC00) + QStringLiteral("\\..\\..\\up.txt");
        // A QString carries its length, so this one holds all 7 characters, NUL included. Code
        // that took it for a C string would stop after "a" and write a file of that name.
        const QString with_nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b.txt");
        // Nothing is accepted here, so the run closes with UP_TO_DATE and 0. The 4 in each
        // downloading message is the length of "evil".
        cases.push_back(RunCase("PathsThatAreNoTextAreRefused")
                            .serves([=](ServerSide &s) {
                                skip_check(s);
                                s.file(surrogate_up, "evil");
                                s.file(surrogate_back, "evil");
                                s.file(with_nul, "evil");
                                s.frame("{\"type\": \"update_end\"}");
                            })
                            .expects({CHECKING, downloading(surrogate_up, 4), refused_path(surrogate_up),
                                      downloading(surrogate_back, 4), refused_path(surrogate_back),
                                      downloading(with_nul, 4), refused_path(with_nul), UP_TO_DATE})
                            .ends_with(0)
                            .checks([](const RunResult &, const QDir &install) {
                                QDir up(install);
                                up.cdUp();
                                // The whole parent folder is listed, rather than "escaped.txt"
                                // looked up, because a name that is no valid text could reach the
                                // disk in a changed spelling.
                                EXPECT_EQ(up.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                                          QStringList{QStringLiteral("install")});
                                EXPECT_EQ(install.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                                          QStringList{EXE});
                            }));
    }

    cases.push_back(RunCase("PathsLeavingTheInstallFolderAreRefused")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            // "a/../../evil.txt" goes down one folder and up two, so it ends one
                            // above the installation; counting only a leading ".." would miss it.
                            // "c:evil.txt" has a drive but no slash, and the backslash forms must
                            // be refused even where a backslash is an ordinary character in names.
                            // "out/evil.txt" looks harmless as text and leaves only through the
                            // link made in prepares. ".." and "." name folders, not files.
                            for (const char *p : {"../evil.txt", "C:/evil.txt", "c:evil.txt", "/evil.txt", "\\evil.txt",
                                                  "a/../../evil.txt", "a\\..\\..\\evil.txt", "out/evil.txt", "..", "."})
                                s.file(p, "evil");
                            // A ".." alone is no reason to refuse: this path resolves to "b.txt"
                            // inside the installation. It is the one file counted in "Updated 1
                            // file(s)", and the message keeps the path as it was sent.
                            s.file("dir/../b.txt", "bee");
                            s.frame("{\"type\": \"update_end\"}");
                        })
                        .expects({CHECKING,
                                  downloading("../evil.txt", 4),
                                  refused_path("../evil.txt"),
                                  downloading("C:/evil.txt", 4),
                                  refused_path("C:/evil.txt"),
                                  downloading("c:evil.txt", 4),
                                  refused_path("c:evil.txt"),
                                  downloading("/evil.txt", 4),
                                  refused_path("/evil.txt"),
                                  downloading("\\evil.txt", 4),
                                  refused_path("\\evil.txt"),
                                  downloading("a/../../evil.txt", 4),
                                  refused_path("a/../../evil.txt"),
                                  downloading("a\\..\\..\\evil.txt", 4),
                                  refused_path("a\\..\\..\\evil.txt"),
                                  downloading("out/evil.txt", 4),
                                  refused_path("out/evil.txt"),
                                  downloading("..", 4),
                                  refused_path(".."),
                                  downloading(".", 4),
                                  refused_path("."),
                                  downloading("dir/../b.txt", 3),
                                  "Updated: dir/../b.txt",
                                  "Updated 1 file(s)"})
                        .ends_with(1)
                        .checks([](const RunResult &, const QDir &install) {
                            QDir up(install);
                            up.cdUp();
                            EXPECT_FALSE(up.exists("evil.txt"));
                            // "/evil.txt" taken as an absolute path would land in the root of the
                            // file system, which the look at the parent folder cannot show.
                            EXPECT_FALSE(QFile::exists("/evil.txt"));
                            EXPECT_FALSE(QDir(up.filePath("outside")).exists("evil.txt"));
                            EXPECT_EQ(testenv::read_file(install.filePath("b.txt")), QByteArray("bee"));
                            // The path passes through "dir", but the file belongs beside it, so no
                            // empty folder may be left behind.
                            EXPECT_FALSE(install.exists("dir"));
                        })
                        .prepares([](const QDir &install) {
                            // "out" is a link from the installation to a folder outside it.
                            QDir up(install);
                            up.cdUp();
                            ASSERT_TRUE(up.mkdir("outside"));
                            // QFile::link takes the target first and the new link second. The link
                            // must stand before "out/evil.txt" is served, otherwise that path is
                            // an ordinary one inside the installation and would not be refused.
                            ASSERT_TRUE(QFile::link(up.filePath("outside"), install.filePath("out")));
                        }));

    // Files that would only point Qt at code from elsewhere are never placed, wherever they
    // are and however large; the rest of the release goes on. On Linux the Windows names
    // (and another spelling of qt.conf, which Qt here never reads) are ordinary files.
    {
        const QByteArray conf("[Paths]\nPlugins = /tmp/elsewhere\n");
        // 33 bytes of settings and 100000 of padding make 100033, so the refusal has to hold for a
        // large file as well as a small one.
        const QByteArray big_conf = conf + QByteArray(100000, '#');
        const auto redirect = [](const QString &rel) {
            return QStringLiteral("Refused %1: it would tell Qt or Windows where to load code from").arg(rel);
        };
        cases.push_back(
            RunCase("CodeLoadingRedirectsAreRefused")
                .serves([=](ServerSide &s) {
                    skip_check(s);
                    s.file("qt.conf", conf);
                    s.file("sub/qt.conf", conf);
                    // Resolves to "qt.conf" in the install folder itself. The listing in checks
                    // also shows that "plugins" was not created on the way.
                    s.file("plugins/../qt.conf", big_conf);
                    s.file("vorlan5-launcher.exe.local", "x");
                    s.file("vorlan5-launcher.exe.manifest", "x");
                    // Differs from "qt.conf" only in case, so it is one of the 4 updated files,
                    // with the two launcher names and "a.txt".
                    s.file("QT.CONF", "x");
                    s.file("a.txt", "a");
                    s.frame("{\"type\": \"update_end\"}");
                })
                .expects({CHECKING, downloading("qt.conf", conf.size()), redirect("qt.conf"),
                          downloading("sub/qt.conf", conf.size()), redirect("sub/qt.conf"),
                          downloading("plugins/../qt.conf", big_conf.size()), redirect("plugins/../qt.conf"),
                          downloading("vorlan5-launcher.exe.local", 1), "Updated: vorlan5-launcher.exe.local",
                          downloading("vorlan5-launcher.exe.manifest", 1), "Updated: vorlan5-launcher.exe.manifest",
                          downloading("QT.CONF", 1), "Updated: QT.CONF", downloading("a.txt", 1), "Updated: a.txt",
                          "Updated 4 file(s)"})
                .ends_with(4)
                .checks([](const RunResult &, const QDir &install) {
                    // No qt.conf, and no folder made for one.
                    EXPECT_EQ(install.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                              (QStringList{"a.txt", "QT.CONF", EXE, "vorlan5-launcher.exe.local",
                                           "vorlan5-launcher.exe.manifest"}));
                }));
    }

    // A link on the way whose target is missing reads as a folder to be made inside, but
    // leads outside: refused like any path that leads out, and the rest goes on.
    cases.push_back(RunCase("DanglingLinkOnTheWayIsRefused")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.file("gone/evil.txt", "evil");
                            // Here the link is the second step, below a real folder, so checking
                            // only the first part of the path would not find it.
                            s.file("sub/gone/evil.txt", "evil");
                            // Two names follow the link, so the refusal must come before any
                            // missing folder is made, or "new" could appear outside.
                            s.file("gone/new/evil.txt", "evil");
                            s.file("after.txt", "after");
                            s.frame("{\"type\": \"update_end\"}");
                        })
                        .expects({CHECKING, downloading("gone/evil.txt", 4), refused_path("gone/evil.txt"),
                                  downloading("sub/gone/evil.txt", 4), refused_path("sub/gone/evil.txt"),
                                  downloading("gone/new/evil.txt", 4), refused_path("gone/new/evil.txt"),
                                  downloading("after.txt", 5), "Updated: after.txt", "Updated 1 file(s)"})
                        .ends_with(1)
                        .checks([](const RunResult &, const QDir &install) {
                            QDir up(install);
                            up.cdUp();
                            EXPECT_EQ(up.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                                      (QStringList{"install", "outside"}));
                            // Still empty: creating folders through the link would have left
                            // "missing" here.
                            EXPECT_EQ(QDir(up.filePath("outside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                                      QStringList());
                            EXPECT_EQ(testenv::read_file(install.filePath("after.txt")), QByteArray("after"));
                        })
                        .prepares([](const QDir &install) {
                            QDir up(install);
                            up.cdUp();
                            ASSERT_TRUE(up.mkdir("outside"));
                            // A symbolic link can be made to a target that does not exist.
                            // "missing" is never created, so an existence check that follows the
                            // link reports nothing there, although the name "gone" is taken.
                            ASSERT_TRUE(QFile::link(up.filePath("outside/missing"), install.filePath("gone")));
                            ASSERT_TRUE(install.mkdir("sub"));
                            ASSERT_TRUE(QFile::link(up.filePath("outside/missing"), install.filePath("sub/gone")));
                        }));

    return cases;
}

} // namespace testupdate
