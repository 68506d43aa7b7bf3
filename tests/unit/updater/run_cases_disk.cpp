// Update run cases: folders and files of the installation that cannot be written end the
// exchange; a replaced file keeps its permissions.
#include "test_env.h"
#include "update_run_cases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace testupdate {

std::vector<RunCase> disk_cases()
{
    std::vector<RunCase> cases;
    cases.push_back(RunCase("UnwritableFolderEndsTheExchange")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.file("a.txt", "a");
                            s.file("blocker/b.txt", "b");
                            s.file("c.txt", "c");
                            s.frame("{\"type\": \"update_end\"}");
                        })
                        .expects({CHECKING, downloading("a.txt", 1), "Updated: a.txt", downloading("blocker/b.txt", 1),
                                  "Update failed: cannot create folder*", "Updated 1 file(s)"})
                        .ends_with(1)
                        .checks([](const RunResult &, const QDir &install) { EXPECT_FALSE(install.exists("c.txt")); })
                        .prepares([](const QDir &install) {
                            QFile f(install.filePath("blocker"));
                            ASSERT_TRUE(f.open(QIODevice::WriteOnly)); // a file where a folder is needed
                        }));
    cases.push_back(RunCase("UnwritableFileEndsTheExchange")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.file("a.txt", "a");
                            s.file("taken", "b");
                            s.frame("{\"type\": \"update_end\"}");
                        })
                        .expects({CHECKING, downloading("a.txt", 1), "Updated: a.txt", downloading("taken", 1),
                                  "Update failed: cannot write taken*", "Updated 1 file(s)"})
                        .ends_with(1)
                        .checks([](const RunResult &, const QDir &install) {
                            EXPECT_TRUE(QFileInfo(install.filePath("taken")).isDir());
                            EXPECT_EQ(QDir(install).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                                      (QStringList{"a.txt", "taken", EXE}));
                        })
                        .prepares([](const QDir &install) {
                            // A non-empty folder where the file should go.
                            ASSERT_TRUE(install.mkpath("taken/inside"));
                        }));

    cases.push_back(RunCase("ReplacedFileKeepsItsPermissions")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.file("tool.sh", "#!/bin/sh\necho new\n");
                            s.frame("{}");
                        })
                        .expects({CHECKING, downloading("tool.sh", 19), "Updated: tool.sh", "Updated 1 file(s)"})
                        .ends_with(1)
                        .checks([](const RunResult &, const QDir &install) {
                            EXPECT_EQ(testenv::read_file(install.filePath("tool.sh")),
                                      QByteArray("#!/bin/sh\necho new\n"));
                            EXPECT_TRUE(QFile::permissions(install.filePath("tool.sh")) & QFile::ExeOwner);
                        })
                        .prepares([](const QDir &install) {
                            QFile f(install.filePath("tool.sh"));
                            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                            f.write("#!/bin/sh\necho old\n");
                            f.close();
                            f.setPermissions(f.permissions() | QFile::ExeOwner);
                        }));
    return cases;
}

} // namespace testupdate
