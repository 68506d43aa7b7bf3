// What the update run writes in one step (the digest cache, the ".new" executable): on a
// full disk the old file stays byte for byte and the failure is reported in the system's
// words; a link or folder planted at the ".new" name is neither written through nor in
// the way.
#include "small_disk.h"
#include "test_env.h"

#include "update/digest_cache.h"
#include "update/update_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString EXE = QStringLiteral("vorlan5-launcher");

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

std::string seam(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Every name in a folder, hidden ones included.
QStringList names_in(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // A blank and a letter outside ASCII in the path, as in a user's folder.
        dir = root.filePath(QStringLiteral("small disk \u00e9"));
        ASSERT_TRUE(QDir().mkpath(dir));
        disk = std::make_unique<testenv::SmallDisk>(dir, 512 * 1024);
        if (!disk->error().empty())
            GTEST_SKIP() << "needs a tmpfs of its own: " << disk->error();
    }
    QTemporaryDir root;
    QString dir;
    std::unique_ptr<testenv::SmallDisk> disk;
};

} // namespace

TEST_F(FullDiskTest, DigestCacheSaveFailsAndKeepsTheOldCache)
{
    const QString file = dir + QStringLiteral("/update_digests.cache");
    updater::DigestCache cache = updater::DigestCache::load(file);
    platform::FileStamp stamp;
    stamp.size = 5;
    updater::DigestCache::Digest digest{};
    digest.fill(0x11);
    for (int i = 0; i < 200; ++i)
        cache.put("file-" + std::to_string(i), stamp, digest);
    ASSERT_TRUE(cache.save(file));
    const QByteArray before = testenv::read_file(file);
    ASSERT_FALSE(before.isEmpty());

    ASSERT_TRUE(testenv::SmallDisk::fill(dir));
    for (int i = 200; i < 400; ++i)
        cache.put("file-" + std::to_string(i), stamp, digest);
    EXPECT_FALSE(cache.save(file)) << "a save on a full disk reported success";
    EXPECT_EQ(testenv::read_file(file), before);
    EXPECT_EQ(names_in(dir), (QStringList{QStringLiteral("filler"), QStringLiteral("update_digests.cache")}));
    EXPECT_TRUE(cache.changed()) << "what was not saved counts as unsaved";
}

TEST_F(FullDiskTest, NewExecutableOnAFullDiskFailsInTheSystemsWords)
{
    const QString exe = dir + QLatin1Char('/') + EXE;
    write_file(exe, "old launcher\n");
    ASSERT_TRUE(testenv::SmallDisk::fill(dir));
    try {
        // Small enough to sit in a write buffer until the file is closed: the write itself
        // cannot fail, only what comes after it.
        updater::_write_new_exe(std::string(4000, 'n'), seam(exe));
        ADD_FAILURE() << "writing .new on a full disk reported success";
    } catch (const std::runtime_error &e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("No space left on device"), std::string::npos) << what;
        EXPECT_EQ(what.find("Unknown error"), std::string::npos) << what;
    }
    EXPECT_EQ(testenv::read_file(exe), QByteArray("old launcher\n"));
    // No ".new" that a waiting swap script could move in, nothing half written beside it.
    EXPECT_EQ(names_in(dir), (QStringList{QStringLiteral("filler"), EXE}));
}

namespace {

struct Planted {
    const char *name;
    std::function<void(const QString &new_path, const QString &outside)> plant;
};

class PlantedNewTest : public ::testing::TestWithParam<Planted> {};

} // namespace

// Whatever stands at ".new" goes, and the program lands there as a file of its own with the
// executable's permissions; nothing outside the install folder is touched.
TEST_P(PlantedNewTest, IsReplacedByTheNewProgram)
{
    QTemporaryDir root;
    const QString install = root.filePath(QStringLiteral("Vorlan5 J\u00fcrgen"));
    const QString outside = root.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(install));
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString exe = install + QLatin1Char('/') + EXE;
    write_file(exe, "old launcher\n");
    ASSERT_TRUE(QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner | QFile::ExeUser));
    write_file(outside + QStringLiteral("/target"), "must stay");
    GetParam().plant(exe + QStringLiteral(".new"), outside);

    const std::string data = "new launcher build 2\n";
    std::string written;
    try {
        written = updater::_write_new_exe(data, seam(exe));
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(written, seam(exe + QStringLiteral(".new")));
    const QFileInfo landed(exe + QStringLiteral(".new"));
    EXPECT_TRUE(landed.isFile());
    EXPECT_FALSE(landed.isSymLink());
    EXPECT_TRUE(landed.isExecutable());
    EXPECT_EQ(testenv::read_file(landed.filePath()), QByteArray::fromStdString(data));
    EXPECT_EQ(testenv::read_file(exe), QByteArray("old launcher\n"));
    EXPECT_EQ(names_in(outside), QStringList{QStringLiteral("target")});
    EXPECT_EQ(testenv::read_file(outside + QStringLiteral("/target")), QByteArray("must stay"));
    EXPECT_EQ(names_in(install), (QStringList{EXE, EXE + QStringLiteral(".new")}));
}

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedNewTest,
    ::testing::Values(
        Planted{"file", [](const QString &p, const QString &) { write_file(p, "an older, stale .new"); }},
        Planted{"link_to_a_file",
                [](const QString &p, const QString &out) { ASSERT_TRUE(QFile::link(out + "/target", p)); }},
        Planted{"link_to_a_folder", [](const QString &p, const QString &out) { ASSERT_TRUE(QFile::link(out, p)); }},
        Planted{"dangling_link",
                [](const QString &p, const QString &out) { ASSERT_TRUE(QFile::link(out + "/not-there", p)); }},
        Planted{"folder",
                [](const QString &p, const QString &) {
                    ASSERT_TRUE(QDir().mkpath(p + "/inside/deeper"));
                    write_file(p + "/inside/file", "x");
                }},
        Planted{"folder_with_a_link_out",
                [](const QString &p, const QString &out) {
                    ASSERT_TRUE(QDir().mkpath(p));
                    ASSERT_TRUE(QFile::link(out, p + "/out"));
                }}),
    [](const ::testing::TestParamInfo<Planted> &info) { return std::string(info.param.name); });
