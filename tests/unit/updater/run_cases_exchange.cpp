// Update run cases: the exchange as it should go (nothing to update, files and their totals,
// the server's order), and aborts.
#include "test_env.h"
#include "update_run_cases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace testupdate {

std::vector<RunCase> exchange_cases()
{
    const QByteArray ten = pattern(10240, 1), twenty = pattern(20480, 2);
    std::vector<RunCase> cases;
    cases.push_back(RunCase("ImmediateEnd")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.frame("{\"type\": \"update_end\"}");
                        })
                        .expects({CHECKING, UP_TO_DATE})
                        .ends_with(0));
    cases.push_back(RunCase("ClosedConnection")
                        .serves([=](ServerSide &s) { skip_check(s); })
                        .expects({CHECKING, UP_TO_DATE})
                        .ends_with(0));
    // The numbers are these cases' names as they were first listed.
    for (const auto &[empty, name] : {std::pair{"{}", "EmptyMessageEnds_2"}, std::pair{"null", "EmptyMessageEnds_3"},
                                      std::pair{"0", "EmptyMessageEnds_4"}, std::pair{"false", "EmptyMessageEnds_5"},
                                      std::pair{"\"\"", "EmptyMessageEnds_6"}, std::pair{"[]", "EmptyMessageEnds_7"}})
        cases.push_back(
            RunCase(name)
                .serves([=](ServerSide &s) {
                    skip_check(s);
                    s.frame(empty);
                    s.file("late.txt", "x");
                })
                .expects({CHECKING, UP_TO_DATE})
                .ends_with(0)
                .checks([](const RunResult &, const QDir &install) { EXPECT_FALSE(install.exists("late.txt")); }));

    cases.push_back(RunCase("EmptyFileIsWrittenAndCounted")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.file("empty.txt", "");
                            s.frame("{\"type\": \"update_end\"}");
                        })
                        .expects({CHECKING, downloading("empty.txt", 0), "Updated: empty.txt", "Updated 1 file(s)"})
                        .ends_with(1)
                        .checks([](const RunResult &r, const QDir &install) {
                            EXPECT_TRUE(install.exists("empty.txt"));
                            EXPECT_EQ(QFileInfo(install.filePath("empty.txt")).size(), 0);
                            EXPECT_TRUE(r.progress.empty());
                        }));

    cases.push_back(RunCase("OverallTotalGrowsAsFilesAreAnnounced")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.file("ten.bin", ten);
                            s.file("twenty.bin", twenty);
                            s.frame("{\"type\": \"update_end\"}");
                        })
                        .expects({CHECKING, downloading("ten.bin", 10240), "Updated: ten.bin",
                                  downloading("twenty.bin", 20480), "Updated: twenty.bin", "Updated 2 file(s)"})
                        .ends_with(2)
                        .checks([=](const RunResult &r, const QDir &install) {
                            ASSERT_FALSE(r.progress.empty());
                            for (const auto &p : r.progress) {
                                if (p[4] == 1)
                                    EXPECT_EQ(p[3], 10) << "total during the first file";
                                else
                                    EXPECT_EQ(p[3], 30) << "total during the second file";
                            }
                            EXPECT_EQ(r.progress.back(), (std::array<long long, 5>{20, 20, 30, 30, 2}));
                            EXPECT_EQ(testenv::read_file(install.filePath("twenty.bin")), twenty);
                        }));
    const QByteArray big = pattern(1234567, 3);
    cases.push_back(
        RunCase("SizeIsGroupedInThousands")
            .serves([=](ServerSide &s) {
                skip_check(s);
                s.file("big.bin", big);
                s.frame("{\"type\": \"update_end\"}");
            })
            .expects({CHECKING, "Downloading: big.bin (1,234,567 bytes)", "Updated: big.bin", "Updated 1 file(s)"})
            .ends_with(1)
            .checks([=](const RunResult &, const QDir &install) {
                EXPECT_EQ(testenv::read_file(install.filePath("big.bin")), big);
            }));

    cases.push_back(RunCase("AbortBeforeAMessage")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.file("a.txt", "a");
                            s.frame("{\"type\": \"update_end\"}");
                        })
                        .expects({CHECKING, "Update aborted by user"})
                        .ends_with(-1)
                        .checks([](const RunResult &, const QDir &install) { EXPECT_FALSE(install.exists("a.txt")); })
                        .aborts_on_status(CHECKING));
    const QByteArray slow = pattern(400000, 4);
    cases.push_back(RunCase("AbortInsideContent")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.send(file_frame("slow.bin", slow.size()) + slow.left(1000));
                            // The rest only once the client has noticed the abort and gone.
                        })
                        .expects({CHECKING, downloading("slow.bin", slow.size())})
                        .ends_with(-1)
                        .checks([](const RunResult &r, const QDir &install) {
                            EXPECT_EQ(r.progress.size(), 1u);
                            EXPECT_FALSE(install.exists("slow.bin"));
                        })
                        .aborts_on_progress());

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
        cases.push_back(RunCase("ManySmallFilesLandInTheServersOrder")
                            .serves([=](ServerSide &s) {
                                skip_check(s);
                                for (const auto &[rel, content] : files)
                                    s.file(rel, content);
                                s.frame("{\"type\": \"update_end\"}");
                            })
                            .expects(want)
                            .ends_with(static_cast<int>(files.size()))
                            .checks([=](const RunResult &, const QDir &install) {
                                for (const auto &[rel, content] : files) {
                                    QFile f(install.filePath(rel));
                                    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << rel.toStdString();
                                    EXPECT_EQ(f.readAll(), content) << rel.toStdString();
                                }
                            }));
    }

    cases.push_back(RunCase("UnknownMessageIsSkipped")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.frame("{\"type\": \"hello\", \"size\": 5}");
                            s.file("a.txt", "a");
                            s.frame("{\"type\": \"update_end\"}");
                        })
                        .expects({CHECKING, downloading("a.txt", 1), "Updated: a.txt", "Updated 1 file(s)"})
                        .ends_with(1));
    return cases;
}

} // namespace testupdate
