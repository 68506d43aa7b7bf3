// The credential store on real files in the test's HOME, and its tokens checked against
// an independent Fernet implementation (Debian's python3-cryptography).
#include "credentials/credentials_p.h"
#include "credentials/fernet.h"
#include "settings.h"
#include "small_disk.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using credentials::detail::StoreEnv;

namespace {

// A fixed identifier, so the derived key does not depend on the computer that runs the tests. The
// Python side gets the same text.
const QString MACHINE = QStringLiteral("4c4c4544-0042-3510-8052-b4c04f565432");

StoreEnv env()
{
    return StoreEnv{MACHINE};
}

// A function and not a constant, so home() is asked at each use and not during static
// initialisation.
QString creds_file()
{
    return testenv::home() + QStringLiteral("/Documents/Vorlan5/credentials.dat");
}

// The shape in which a load returns the sign-in. Comparing whole maps also catches an extra key.
QVariantMap pair(const QString &email, const QString &password)
{
    return QVariantMap{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
}

// Returns void because ASSERT_ macros need it. A failure ends this helper alone, and the calling
// test goes on. The file is closed on return, so the next read sees all the bytes.
void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Runs a Python snippet with the given arguments; its standard output, or a failure.
QByteArray run_python(const QString &script, const QStringList &args)
{
    // With -c, Python puts the first entry of args at sys.argv[1]. The checks are EXPECT_ because
    // the function returns a value; a script that raises an exception shows up as a non-zero exit
    // code, with its traceback in the message.
    QProcess p;
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + args);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// The independent side derives the key itself from the identifier and the salt.
const char *PY_KEY = R"(
import base64, hashlib, json, sys
from cryptography.fernet import Fernet
def key(machine, salt):
    raw = hashlib.pbkdf2_hmac("sha256", machine.encode("utf-8"), salt.encode("ascii"), 200000, 32)
    return Fernet(base64.urlsafe_b64encode(raw))
)";

} // namespace

TEST(CredentialStore, SavingTwiceGivesDifferentFilesThatLoadTheSame)
{
    credentials::detail::save_credentials("user@example.com", "s3cret", env());
    const QByteArray first = testenv::read_file(creds_file());
    credentials::detail::save_credentials("user@example.com", "s3cret", env());
    const QByteArray second = testenv::read_file(creds_file());
    ASSERT_FALSE(first.isEmpty());
    // A Fernet token carries a random initialisation vector, so equal input still gives different
    // bytes.
    EXPECT_NE(first, second);
    EXPECT_FALSE(second.endsWith('\n'));
    EXPECT_EQ(credentials::detail::load_credentials(env()), pair("user@example.com", "s3cret"));
    // Puts the older token back: it must load as well as the newer one, so a load may not depend
    // on which save came last.
    write_file(creds_file(), first);
    EXPECT_EQ(credentials::detail::load_credentials(env()), pair("user@example.com", "s3cret"));
}

TEST(CredentialStore, TextOutsideAsciiComesBackUnchangedAndIsEscapedInThePlaintext)
{
    const QString email = QString::fromUtf8("caf\xc3\xa9@b\xc3\xbc.de");
    const QString password = QString::fromUtf8("\xF0\x9F\x98\x80 \"q\"\\/\t\xe2\x82\xac");
    credentials::detail::save_credentials(email, password, env());
    EXPECT_EQ(credentials::detail::load_credentials(env()), pair(email, password));

    // Decrypts the file directly, past load_credentials(), to see the stored text itself. A round
    // trip alone would also pass with unescaped UTF-8 inside.
    const auto plain = fernet::decrypt(credentials::_derive_key(MACHINE), testenv::read_file(creds_file()));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->toStdString(),
              R"({"email": "caf\u00e9@b\u00fc.de", "password": "\ud83d\ude00 \"q\"\\/\t\u20ac"})");
}

TEST(CredentialStore, EmptyTextsComeBackEmpty)
{
    credentials::detail::save_credentials(QString(), QString(), env());
    const auto loaded = credentials::detail::load_credentials(env());
    // A stored pair of empty texts is a value, distinct from the null that stands for no usable
    // sign-in.
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, pair(QString(), QString()));
}

TEST(CredentialStore, AFileOfAnotherMachineLoadsAsNullAndStays)
{
    credentials::detail::save_credentials("a@b.c", "pw", env());
    const QByteArray before = testenv::read_file(creds_file());
    // One more character in the identifier gives a different key, so the token's signature does
    // not match. That has to come back as null and not as an exception.
    EXPECT_FALSE(credentials::detail::load_credentials(StoreEnv{MACHINE + "0"}).has_value());
    // The failed load must leave the file alone, since it is still good under the right
    // identifier, as the next line shows.
    EXPECT_EQ(testenv::read_file(creds_file()), before);
    EXPECT_EQ(credentials::detail::load_credentials(env()), pair("a@b.c", "pw"));
}

TEST(CredentialStore, DamagedFilesLoadAsNull)
{
    // Besides giving a token to damage, this save makes the folder that write_file() needs.
    credentials::detail::save_credentials("a@b.c", "pw", env());
    const QByteArray token = testenv::read_file(creds_file());
    const QByteArray key = credentials::_derive_key(MACHINE);
    // The first four contents fail as tokens. The last three are valid tokens under the right key,
    // so decryption succeeds and the load must reject what is inside: text that is not JSON, a
    // byte 0xff that UTF-8 does not allow, and an array in place of an object.
    const struct {
        const char *name;
        QByteArray content;
    } cases[] = {
        {"emptied", QByteArray()},
        {"cut in half", token.left(token.size() / 2)},
        {"last character gone", token.left(token.size() - 1)},
        {"line of garbage", QByteArray("not a token\n")},
        {"plaintext not JSON", fernet::encrypt(key, "email=a@b.c")},
        {"plaintext not UTF-8", fernet::encrypt(key, "{\"email\": \"\xff\", \"password\": \"\"}")},
        {"plaintext no object", fernet::encrypt(key, "[\"a@b.c\", \"pw\"]")},
    };
    for (const auto &c : cases) {
        write_file(creds_file(), c.content);
        EXPECT_FALSE(credentials::detail::load_credentials(env()).has_value()) << c.name;
        // A load that fails neither deletes nor repairs the file.
        EXPECT_EQ(testenv::read_file(creds_file()), c.content) << c.name;
    }
}

TEST(CredentialStore, WithoutAFileLoadIsNullClearSucceedsAndTheFolderIsMade)
{
    const QString folder = testenv::home() + QStringLiteral("/Documents/Vorlan5");
    // The checks below mean something only if the folder is absent at the start.
    ASSERT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(credentials::detail::load_credentials(env()).has_value());
    // Even a load that finds nothing leaves the folder behind.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Removed again, so that clear_credentials() has to make it by itself.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_NO_THROW(credentials::clear_credentials());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo::exists(creds_file()));
}

TEST(CredentialStore, ClearDeletesTheFile)
{
    credentials::detail::save_credentials("a@b.c", "pw", env());
    ASSERT_TRUE(QFileInfo::exists(creds_file()));
    credentials::clear_credentials();
    EXPECT_FALSE(QFileInfo::exists(creds_file()));
    EXPECT_FALSE(credentials::detail::load_credentials(env()).has_value());
}

TEST(CredentialStore, TheFileIsReadableByItsOwnerOnly)
{
    credentials::detail::save_credentials("a@b.c", "pw", env());
    struct stat st {};
    ASSERT_EQ(stat(creds_file().toLocal8Bit().constData(), &st), 0);
    // The mask keeps the permission bits with setuid, setgid and sticky and drops the file type;
    // 0600 is read and write for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Also when it replaces a file that others could read.
    ASSERT_EQ(chmod(creds_file().toLocal8Bit().constData(), 0644), 0);
    // The file now has mode 0644, so a save that kept the mode of the file it replaces would fail
    // the next check.
    credentials::detail::save_credentials("a@b.c", "pw2", env());
    ASSERT_EQ(stat(creds_file().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(credentials::detail::load_credentials(env()), pair("a@b.c", "pw2"));
}

TEST(CredentialStore, AReadDuringSavesNeverSeesHalfAToken)
{
    // Gives the reader a complete token from its first read on, so a missing file counts as broken
    // too.
    credentials::detail::save_credentials("a@b.c", "first", env());
    const QByteArray key = credentials::_derive_key(MACHINE);
    // Written by the saving thread and read by this one, hence atomic.
    std::atomic<bool> stop{false};
    // Twenty saves of a 4000-character password: the long token gives a write in place more chance
    // of being caught half done.
    std::thread saver([&] {
        for (int i = 0; i < 20; ++i)
            credentials::detail::save_credentials("a@b.c", QString(4000, QLatin1Char('x')), env());
        stop = true;
    });
    // Reads the file as a load does, as often as possible (the key is derived once here,
    // so the reads are dense enough to meet a save in the middle).
    int reads = 0, broken = 0;
    while (!stop) {
        ++reads;
        // The old token and the new one both decrypt, whichever the read meets. A cut or mixed one
        // fails the signature check and is counted.
        if (!fernet::decrypt(key, testenv::read_file(creds_file())))
            ++broken;
    }
    // The thread uses stop by reference and must have ended before the final load and before stop
    // goes out of scope.
    saver.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(broken, 0) << "of " << reads << " reads";
    EXPECT_EQ(credentials::detail::load_credentials(env()), pair("a@b.c", QString(4000, QLatin1Char('x'))));
    // No temporary files are left beside the credential file.
    EXPECT_EQ(QDir(testenv::home() + "/Documents/Vorlan5").entryList(QDir::Files),
              QStringList{QStringLiteral("credentials.dat")});
}

TEST(CredentialStore, FailingToMakeTheDataFolderReachesTheCaller)
{
    // A HOME whose Documents is a plain file: the folder cannot be made.
    write_file(testenv::home() + "/Documents", "x");
    // Each of the three entry points must throw here. A null from the load would look like having
    // no stored sign-in.
    EXPECT_THROW(credentials::detail::save_credentials("a", "b", env()), std::runtime_error);
    EXPECT_THROW(credentials::detail::load_credentials(env()), std::runtime_error);
    EXPECT_THROW(credentials::clear_credentials(), std::runtime_error);
}

TEST(CredentialStore, PlainCallsUseHomeAndThisMachine)
{
    credentials::save_credentials("me@host", "pw");
    EXPECT_TRUE(QFileInfo::exists(creds_file()));
    EXPECT_EQ(credentials::load_credentials(), pair("me@host", "pw"));
    // The plain calls must use the same key as a StoreEnv built from _machine_id(); otherwise this
    // load would give null.
    EXPECT_EQ(credentials::detail::load_credentials(StoreEnv{credentials::_machine_id()}), pair("me@host", "pw"));
    credentials::clear_credentials();
    EXPECT_FALSE(QFileInfo::exists(creds_file()));
}

TEST(CredentialKey, MatchesAnIndependentPbkdf2)
{
    // Characters outside ASCII make the encoding count: the key matches only if the identifier is
    // hashed as UTF-8.
    const QString id = QString::fromUtf8("Ma\xc3\xa7hine-ID \xF0\x9F\x98\x80");
    const QByteArray expected =
        run_python(QStringLiteral("import hashlib,sys\n"
                                  "print(hashlib.pbkdf2_hmac('sha256', sys.argv[1].encode('utf-8'), "
                                  "sys.argv[2].encode('ascii'), 200000, 32).hex())"),
                   {id, QString::fromLatin1(settings::CREDENTIAL_SALT)});
    // Python's print adds a newline, which trimmed() takes off.
    EXPECT_EQ(credentials::_derive_key(id).toHex(), expected.trimmed());
    // A Fernet key is 32 bytes: 16 for signing and 16 for encryption.
    EXPECT_EQ(credentials::_derive_key(id).size(), 32);
}

TEST(CredentialInterop, AFileWrittenByPythonCryptographyLoads)
{
    const QString email = QString::fromUtf8("j\xc3\xbcrgen@example.org");
    const QString password = QString::fromUtf8("p\xF0\x9F\x98\x80 w");
    // Has to come before the script, because Python's open() creates the file but not its folder.
    credentials::_creds_path(); // makes the folder
    run_python(QString::fromLatin1(PY_KEY) + QStringLiteral(R"(
machine, salt, path, email, password = sys.argv[1:6]
token = key(machine, salt).encrypt(json.dumps({"email": email, "password": password}).encode("utf-8"))
open(path, "wb").write(token)
)"),
               {MACHINE, QString::fromLatin1(settings::CREDENTIAL_SALT), creds_file(), email, password});
    EXPECT_EQ(credentials::detail::load_credentials(env()), pair(email, password));
}

TEST(CredentialInterop, PythonCryptographyReadsAFileThisStoreWrote)
{
    const QString email = QString::fromUtf8("\xc3\xa9l\xc3\xa8ve@example.org");
    const QString password = QString::fromUtf8("\xF0\x9F\x98\x80\"\\");
    credentials::detail::save_credentials(email, password, env());
    // The script returns the plaintext both as raw text and parsed. Its decode("ascii") raises an
    // error on a byte outside ASCII, which run_python() reports through the exit code.
    const QByteArray out = run_python(QString::fromLatin1(PY_KEY) + QStringLiteral(R"(
machine, salt, path = sys.argv[1:4]
plain = key(machine, salt).decrypt(open(path, "rb").read())
print(json.dumps({"plain": plain.decode("ascii"), "parsed": json.loads(plain)}))
)"),
                                      {MACHINE, QString::fromLatin1(settings::CREDENTIAL_SALT), creds_file()});
    const QJsonObject answer = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(answer.value("parsed").toObject().toVariantMap(), pair(email, password));
    // Python's own json.dumps gives the same compact text.
    EXPECT_EQ(answer.value("plain").toString(),
              QStringLiteral(R"({"email": "\u00e9l\u00e8ve@example.org", "password": "\ud83d\ude00\"\\"})"));
}

// A save on a full disk fails, and the stored sign-in stays byte for byte.
TEST(CredentialStore, SaveOnAFullDiskFailsAndKeepsTheOldFile)
{
    const QString documents = testenv::home() + QStringLiteral("/Documents");
    ASSERT_TRUE(QDir().mkpath(documents));
    // Has to be in place before the first save, so that the credential file lands on the small
    // disk of 262144 bytes. The folder is made first to serve as its mount point.
    testenv::SmallDisk disk(documents, 256 * 1024);
    if (!disk.error().empty())
        GTEST_SKIP() << "needs a tmpfs of its own: " << disk.error();
    credentials::detail::save_credentials("user@example.com", "s3cret", env());
    const QByteArray before = testenv::read_file(creds_file());
    ASSERT_FALSE(before.isEmpty());
    // Filled only after the first save, so there is an old file to lose.
    ASSERT_TRUE(testenv::SmallDisk::fill(documents));

    try {
        credentials::detail::save_credentials("other@example.com", "changed", env());
        // Reached only when nothing was thrown. ADD_FAILURE() records the failure and does not
        // throw by default, so the checks after the block still run.
        ADD_FAILURE() << "the save on a full disk reported success";
    } catch (const std::runtime_error &e) {
        // The system's own reason must reach the caller, which also shows that the save failed for
        // lack of space and not for something else.
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    EXPECT_EQ(testenv::read_file(creds_file()), before);
    EXPECT_EQ(credentials::detail::load_credentials(env()), pair("user@example.com", "s3cret"));
    // Nothing half written stays beside it.
    EXPECT_EQ(QDir(documents + QStringLiteral("/Vorlan5")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("credentials.dat")});
}
