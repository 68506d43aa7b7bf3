// Update run cases: streams that end too early and messages that end the exchange.
#include "test_env.h"
#include "update_run_cases.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace testupdate {

std::vector<RunCase> broken_cases()
{
    std::vector<RunCase> cases;
    cases.push_back(RunCase("StreamEndsInsideTheThirdFile")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.file("a.txt", "aaa");
                            s.file("sub/b.txt", "bbb");
                            s.send(file_frame("new/c.txt", 1000) + QByteArray(10, 'c'));
                        })
                        .expects({CHECKING, downloading("a.txt", 3), "Updated: a.txt", downloading("sub/b.txt", 3),
                                  "Updated: sub/b.txt", downloading("new/c.txt", 1000), "Failed receiving new/c.txt",
                                  "Updated 2 file(s)"})
                        .ends_with(2)
                        .checks([=](const RunResult &, const QDir &install) {
                            // No half-written file, no temporary file, no folder made for it.
                            EXPECT_EQ(QDir(install).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                                      (QStringList{"a.txt", "sub", EXE}));
                        }));
    cases.push_back(RunCase("FailedTransferBeforeAnythingStored")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.send(file_frame("c.txt", 10) + "abc");
                        })
                        .expects({CHECKING, downloading("c.txt", 10), "Failed receiving c.txt"})
                        .ends_with(0));

    // Small files are written on a thread of their own while the next ones are received: a
    // failure that the receiving side meets after them still comes after all they show.
    cases.push_back(
        RunCase("ProtocolErrorAfterSmallFilesComesAfterTheirStatuses")
            .serves([=](ServerSide &s) {
                skip_check(s);
                s.file("a.txt", "a");
                s.file("sub/b.txt", "bb");
                s.frame("[1]");
            })
            .expects({CHECKING, downloading("a.txt", 1), "Updated: a.txt", downloading("sub/b.txt", 2),
                      "Updated: sub/b.txt", "Update failed: the server sent a message that is not an object",
                      "Updated 2 file(s)"})
            .ends_with(2)
            .checks([](const RunResult &, const QDir &install) { EXPECT_TRUE(install.exists("sub/b.txt")); }));

    cases.push_back(RunCase("JsonArrayEndsTheExchange")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.frame("[1]");
                            s.file("a.txt", "a");
                        })
                        .expects({CHECKING, "Update failed: the server sent a message that is not an object"})
                        .ends_with(0));
    cases.push_back(RunCase("FileWithoutSizeEndsTheExchange")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.frame("{\"type\": \"update_file\", \"path\": \"a.txt\"}");
                            s.send("a");
                        })
                        .expects({CHECKING, "Update failed: an \"update_file\" message without a valid \"size\""})
                        .ends_with(0));
    // Sizes no byte count can be (a fraction, negative, beyond 64 bits, not a number).
    // The numbers are these cases' names as they were first listed.
    for (const auto &[size, number] :
         {std::pair{"1.5", 34}, std::pair{"-1", 35}, std::pair{"1e300", 36}, std::pair{"\"12\"", 37}})
        cases.push_back(RunCase("FileWithAnInvalidSizeEndsTheExchange_" + std::to_string(number))
                            .serves([=](ServerSide &s) {
                                skip_check(s);
                                s.frame(QByteArray("{\"type\": \"update_file\", \"path\": \"a.txt\", \"size\": ") +
                                        size + "}");
                                s.send("a");
                            })
                            .expects({CHECKING, "Update failed: an \"update_file\" message without a valid \"size\""})
                            .ends_with(0));
    cases.push_back(RunCase("FileWithoutPathEndsTheExchange")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.frame("{\"type\": \"update_file\", \"size\": 1}");
                        })
                        .expects({CHECKING, "Update failed: an \"update_file\" message without \"path\""})
                        .ends_with(0));
    cases.push_back(RunCase("MessageWithoutTypeEndsTheExchange")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.frame("{\"path\": \"a.txt\"}");
                        })
                        .expects({CHECKING, "Update failed: the server sent a message without \"type\""})
                        .ends_with(0));
    cases.push_back(RunCase("InvalidJsonEndsTheExchange")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.frame("{\"type\": ");
                        })
                        .expects({CHECKING, "Update failed: the server sent a message that is no valid JSON"})
                        .ends_with(0));
    cases.push_back(RunCase("FrameOver16MiBIsRefused")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            const quint32 n = 17u * 1024 * 1024;
                            QByteArray head;
                            head.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
                            s.send(head + "{}");
                        })
                        .expects({CHECKING, "Update failed: message of 17825792 bytes is over the 16 MiB limit"})
                        .ends_with(0));
    return cases;
}

} // namespace testupdate
