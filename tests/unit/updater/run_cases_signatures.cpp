// Update run cases: the executable (swapped in only when signed by the publisher, under any
// spelling of its name) and libraries, which need a signature too.
#include "test_env.h"
#include "update_run_cases.h"

#include <QDir>
#include <gtest/gtest.h>
#include <string>

namespace testupdate {

// Builds update runs in which a served program or library is held for the swap, refused, or stored
// as an ordinary file. An accepted executable shows up in the swap fields of RunResult and not on
// disk, where the old launcher must keep its bytes. It is left out of the "Updated" count, yet the
// run ends with 1 for it. The signed byte arrays are made once at the top, and scripts and checks
// capture them by copy, so the returned cases do not depend on this function's locals.
std::vector<RunCase> signature_cases()
{
    const QByteArray good = signed_exe("signer");
    const QByteArray other = signed_exe("other");
    const QByteArray rogue = signed_exe("rogue");
    QByteArray tampered = good;
    // Changes the fourth byte and leaves the signature as it was, so the two no longer match.
    // QByteArray detaches on this write, so "good" keeps its bytes.
    tampered[3] = 'X';
    const QByteArray lib_signed = signed_exe("signer", "library code");
    std::vector<RunCase> cases;
    cases.push_back(RunCase("SignedExecutableEndsInTheSwap")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.file(EXE, good);
                            s.frame("{\"type\": \"update_end\"}");
                        })
                        .expects({CHECKING, downloading(EXE, good.size()),
                                  QStringLiteral("Received new exe (%1 bytes)").arg(updater::_grouped(good.size())),
                                  "Updated 0 file(s)"})
                        .ends_with(1)
                        .checks([=](const RunResult &r, const QDir &install) {
                            EXPECT_EQ(r.swaps, 1);
                            // The swap must get the file exactly as served, signature included.
                            EXPECT_EQ(QByteArray::fromStdString(r.swapped_data), good);
                            EXPECT_EQ(QString::fromStdString(r.swapped_path), install.filePath(EXE));
                            // Never written over the running executable.
                            EXPECT_EQ(testenv::read_file(install.filePath(EXE)), QByteArray("old launcher\n"));
                        }));
    struct Bad {
        const char *name;
        QByteArray bytes;
        QString why;
    };
    // "OtherPublisher" is refused for the signer's name, which the message quotes, while the last
    // two fail as signatures and share one message. Their closing "*" leaves the rest of the text
    // open.
    for (const Bad &bad :
         {Bad{"Unsigned", "new launcher build 2\n", "Refused vorlan5-launcher: no signature"},
          Bad{"OtherPublisher", other,
              "Refused vorlan5-launcher: signed by \"Other Publisher\", not by \"Vorlan5 Development\""},
          Bad{"UntrustedCa", rogue, "Refused vorlan5-launcher: signature is not valid*"},
          Bad{"Tampered", tampered, "Refused vorlan5-launcher: signature is not valid*"}}) {
        // The Bad entries last only as long as the loop, while the script stays in the returned
        // case, so it captures this copy.
        const QByteArray bytes = bad.bytes;
        cases.push_back(RunCase(std::string("ExecutableRefused_") + bad.name)
                            .serves([=](ServerSide &s) {
                                skip_check(s);
                                s.file(EXE, bytes);
                                s.frame("{\"type\": \"update_end\"}");
                            })
                            .expects({CHECKING, downloading(EXE, bytes.size()), bad.why, UP_TO_DATE})
                            .ends_with(0)
                            .checks([](const RunResult &r, const QDir &install) {
                                EXPECT_EQ(r.swaps, 0);
                                EXPECT_EQ(testenv::read_file(install.filePath(EXE)), QByteArray("old launcher\n"));
                                // A refused program must not be left under the ".new" name, where
                                // a new executable is written for the swap.
                                EXPECT_FALSE(install.exists(EXE + ".new"));
                            }));
    }

    // The executable under another spelling of its name is still the executable: signed or
    // refused, never written over it as an ordinary file.
    // The numbers are these cases' names as they were first listed.
    for (const auto &[spelling, number] :
         {std::pair{"./vorlan5-launcher", 13}, std::pair{"sub/../vorlan5-launcher", 14},
          std::pair{".\\vorlan5-launcher", 15}}) {
        // Before C++20 a lambda cannot capture a structured binding, so the scripts and checks use
        // this string instead.
        const QString rel = QString::fromLatin1(spelling);
        const QByteArray plain("unsigned build\n");
        cases.push_back(
            RunCase("ExecutableRespelledIsCheckedLikeIt_" + std::to_string(number))
                .serves([=](ServerSide &s) {
                    skip_check(s);
                    // The same spelling is served twice, first unsigned and then signed. The first
                    // must be refused and the second still taken, so one refusal does not rule out
                    // a later good copy. Both messages about the path repeat it as sent, such as
                    // "./vorlan5-launcher".
                    s.file(rel, plain);
                    s.file(rel, good);
                    s.frame("{\"type\": \"update_end\"}");
                })
                .expects({CHECKING, downloading(rel, plain.size()), QStringLiteral("Refused %1: no signature").arg(rel),
                          downloading(rel, good.size()),
                          QStringLiteral("Received new exe (%1 bytes)").arg(updater::_grouped(good.size())),
                          "Updated 0 file(s)"})
                .ends_with(1)
                .checks([=](const RunResult &r, const QDir &install) {
                    EXPECT_EQ(r.swaps, 1);
                    EXPECT_EQ(QByteArray::fromStdString(r.swapped_data), good);
                    EXPECT_EQ(testenv::read_file(install.filePath(EXE)), QByteArray("old launcher\n"));
                }));
    }

    // The counterpart to the respelled names: these two resolve to other files than the
    // executable. They carry no signature and are still stored, which gives "Updated 2 file(s)"
    // and no swap.
    cases.push_back(
        RunCase("ExecutableNameInOtherCaseOrSubfolderIsOrdinary")
            .serves([=](ServerSide &s) {
                skip_check(s);
                s.file("Vorlan5-Launcher", "case");
                s.file("sub/vorlan5-launcher", "nested");
                s.frame("{\"type\": \"update_end\"}");
            })
            .expects({CHECKING, downloading("Vorlan5-Launcher", 4), "Updated: Vorlan5-Launcher",
                      downloading("sub/vorlan5-launcher", 6), "Updated: sub/vorlan5-launcher", "Updated 2 file(s)"})
            .ends_with(2)
            .checks([](const RunResult &r, const QDir &install) {
                EXPECT_EQ(r.swaps, 0);
                EXPECT_EQ(testenv::read_file(install.filePath("Vorlan5-Launcher")), QByteArray("case"));
                EXPECT_EQ(testenv::read_file(install.filePath("sub/vorlan5-launcher")), QByteArray("nested"));
            }));

    cases.push_back(RunCase("ExecutableHeldBeforeAFailureIsStillSwapped")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            s.file(EXE, good);
                            // Announces 100 bytes but sends 5, and no update_end follows.
                            // file_frame builds only the announcement, so the content is added by
                            // hand. The executable was complete before this, so its swap must
                            // still happen and the run ends with 1.
                            s.send(file_frame("a.txt", 100) + "short");
                        })
                        .expects({CHECKING, downloading(EXE, good.size()), "Received new exe*",
                                  downloading("a.txt", 100), "Failed receiving a.txt", "Updated 0 file(s)"})
                        .ends_with(1)
                        .checks([](const RunResult &r, const QDir &) { EXPECT_EQ(r.swaps, 1); }));
    cases.push_back(RunCase("LibrariesNeedASignature")
                        .serves([=](ServerSide &s) {
                            skip_check(s);
                            // These 16 bytes hold no signature. The refusal goes by file, not by
                            // folder or run: the signed library after it lands in the same "lib".
                            s.file("lib/libplain.so", "unsigned library");
                            s.file("lib/libsigned.so.1", lib_signed);
                            s.frame("{\"type\": \"update_end\"}");
                        })
                        .expects({CHECKING, downloading("lib/libplain.so", 16), "Refused lib/libplain.so: no signature",
                                  downloading("lib/libsigned.so.1", lib_signed.size()), "Updated: lib/libsigned.so.1",
                                  "Updated 1 file(s)"})
                        .ends_with(1)
                        .checks([=](const RunResult &, const QDir &install) {
                            // Hidden files are listed too, so a leftover of the refused library
                            // under a dotted name would also fail the case.
                            EXPECT_EQ(QDir(install.filePath("lib")).entryList(QDir::Files | QDir::Hidden),
                                      QStringList{"libsigned.so.1"});
                            // Stored as received, signature included.
                            EXPECT_EQ(testenv::read_file(install.filePath("lib/libsigned.so.1")), lib_signed);
                        }));
    return cases;
}

} // namespace testupdate
