// The digest cache against real files in a folder whose path has a blank and a non-ASCII
// letter: the manifest with the cache must always equal the one built by reading every
// file, whatever happened to the files or to the cache file in between.
#include "scripted_server.h"
#include "test_env.h"

#include "platform/platform.h"
#include "update/digest_cache.h"
#include "update/update_protocol.h"
#include "update/update_run.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace {

using Manifest = std::vector<std::pair<QString, QString>>;

std::string seam(const QString &path)
{
    return path.toUtf8().toStdString();
}

platform::FileStamp stamp_of(const QString &path)
{
    const std::optional<platform::FileStamp> s = platform::file_stamp(seam(path));
    if (!s)
        throw std::runtime_error("no stamp for " + path.toStdString());
    return *s;
}

class DigestCacheTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path() + QStringLiteral("/install");
        cache_file_ = dir_.path() + QStringLiteral("/update_digests.cache");
        for (const auto &[rel, content] :
             std::vector<std::pair<QString, QByteArray>>{{QStringLiteral("vorlan5-launcher"), "launcher"},
                                                         {QStringLiteral("a.txt"), "alpha"},
                                                         {QStringLiteral("empty"), ""},
                                                         {QStringLiteral("sub dir/\u00fc.bin"), QByteArray(70000, 'x')},
                                                         {QStringLiteral("sub dir/deep/c.dat"), "charlie"}})
            write(rel, content);
        // Written "an hour ago", so that no entry is racy unless a case makes it so.
        for (const QString &rel : {QStringLiteral("vorlan5-launcher"), QStringLiteral("a.txt"), QStringLiteral("empty"),
                                   QStringLiteral("sub dir/\u00fc.bin"), QStringLiteral("sub dir/deep/c.dat")})
            set_mtime(rel, QDateTime::currentDateTime().addSecs(-3600));
    }

    QString path(const QString &rel) const { return root_ + QLatin1Char('/') + rel; }

    void write(const QString &rel, const QByteArray &content) const
    {
        QDir().mkpath(QFileInfo(path(rel)).absolutePath());
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(content), content.size());
    }

    void set_mtime(const QString &rel, const QDateTime &when) const
    {
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }

    // Waits until the file system's clock has moved past `after_ns`, so that a change made
    // now gets a change time of its own.
    void wait_for_clock_after(std::int64_t after_ns) const
    {
        const QString probe = dir_.path() + QStringLiteral("/clock probe");
        for (;;) {
            QFile f(probe);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("x");
            f.close();
            if (stamp_of(probe).changed_ns > after_ns)
                return;
        }
    }

    Manifest fresh() const { return updater::_manifest(root_); }

    // One start: load the cache, build the manifest with it, save it.
    Manifest with_cache() const
    {
        updater::DigestCache cache = updater::DigestCache::load(cache_file_);
        Manifest m = updater::_manifest(root_, &cache);
        EXPECT_TRUE(cache.save(cache_file_));
        return m;
    }

    QTemporaryDir dir_{testenv::home() + QStringLiteral("/digest cache \u00e9-XXXXXX")};
    QString root_;
    QString cache_file_;
};

TEST_F(DigestCacheTest, ManifestWithTheCacheEqualsTheOneWithoutAndReusesEveryDigest)
{
    const Manifest reference = fresh();
    ASSERT_EQ(reference.size(), 5u);
    EXPECT_EQ(with_cache(), reference); // builds the cache
    EXPECT_EQ(with_cache(), reference); // uses it

    const updater::DigestCache cache = updater::DigestCache::load(cache_file_);
    ASSERT_EQ(cache.size(), reference.size());
    for (const auto &[rel, hash] : reference) {
        const updater::DigestCache::Digest *known = cache.find(rel.toStdString(), stamp_of(path(rel)));
        ASSERT_NE(known, nullptr) << rel.toStdString();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(known->data()), 16).toHex(), hash.toLatin1());
    }
}

// Each case changes the installation after the cache was written; the file it names must
// not be taken from the cache, and the manifest must equal a fresh one.
struct ChangeCase {
    const char *name;
    const char *rel;
    std::function<void(DigestCacheTest &, const QString &rel)> change;
};

class DigestCacheChanges : public DigestCacheTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(DigestCacheChanges, ChangedFileIsHashedAgain)
{
    const QString rel = QString::fromUtf8(GetParam().rel);
    with_cache();
    const platform::FileStamp before = stamp_of(path(rel));
    wait_for_clock_after(before.changed_ns);
    GetParam().change(*this, rel);

    const updater::DigestCache cache = updater::DigestCache::load(cache_file_);
    EXPECT_EQ(cache.find(rel.toStdString(), stamp_of(path(rel))), nullptr);
    const Manifest reference = fresh();
    EXPECT_EQ(with_cache(), reference);
    EXPECT_EQ(with_cache(), reference);
}

const ChangeCase CHANGE_CASES[] = {
    {"ChangedInPlaceWithItsModificationTimeRestored", "a.txt",
     [](DigestCacheTest &t, const QString &rel) {
         const QDateTime mtime = QFileInfo(t.path(rel)).lastModified();
         t.write(rel, "ALPHA"); // same size
         t.set_mtime(rel, mtime);
         ASSERT_EQ(QFileInfo(t.path(rel)).lastModified(), mtime);
     }},
    {"ReplacedByAnotherFileOfTheSameSizeAndModificationTime", "sub dir/\u00fc.bin",
     [](DigestCacheTest &t, const QString &rel) {
         const platform::FileStamp old = stamp_of(t.path(rel));
         const QDateTime mtime = QFileInfo(t.path(rel)).lastModified();
         const QString other = QStringLiteral("sub dir/other");
         t.write(other, QByteArray(70000, 'y'));
         t.set_mtime(other, mtime);
         ASSERT_TRUE(QFile::remove(t.path(rel)));
         ASSERT_TRUE(QFile::rename(t.path(other), t.path(rel)));
         const platform::FileStamp now = stamp_of(t.path(rel));
         ASSERT_EQ(now.size, old.size);
         ASSERT_EQ(now.modified_ns, old.modified_ns);
         ASSERT_NE(now.index, old.index);
     }},
    {"GrownByOneByte", "sub dir/deep/c.dat", [](DigestCacheTest &t, const QString &rel) { t.write(rel, "charlie!"); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, DigestCacheChanges, ::testing::ValuesIn(CHANGE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// A damaged cache file is ignored whole: nothing of it is trusted, and the next start
// writes a sound one.
struct DamageCase {
    const char *name;
    std::function<QByteArray(QByteArray)> damage;
};

class DigestCacheDamage : public DigestCacheTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DigestCacheDamage, DamagedCacheIsIgnoredAndRebuilt)
{
    const Manifest reference = fresh();
    with_cache();
    QFile f(cache_file_);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray damaged = GetParam().damage(f.readAll());
    f.close();
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damaged);
    f.close();

    EXPECT_EQ(updater::DigestCache::load(cache_file_).size(), 0u);
    EXPECT_EQ(with_cache(), reference);
    EXPECT_EQ(updater::DigestCache::load(cache_file_).size(), reference.size());
}

// The checksum is the last 8 bytes, over everything before them.
QByteArray with_checksum(QByteArray body)
{
    const std::uint64_t sum = updater::DigestCache::checksum(body.constData(), static_cast<std::size_t>(body.size()));
    return body + QByteArray(reinterpret_cast<const char *>(&sum), sizeof sum);
}

QByteArray body_of(const QByteArray &d)
{
    return d.left(d.size() - 8);
}

const DamageCase DAMAGE_CASES[] = {
    {"OneByteFlipped",
     [](QByteArray d) {
         d[d.size() / 2] = static_cast<char>(d[d.size() / 2] ^ 0x20);
         return d;
     }},
    {"Truncated", [](QByteArray d) { return d.left(d.size() - 10); }},
    {"TruncatedToItsHeader", [](QByteArray d) { return d.left(16); }},
    {"Empty", [](QByteArray) { return QByteArray(); }},
    {"OtherVersionWithAValidChecksum",
     [](QByteArray d) {
         d[8] = static_cast<char>(d[8] + 1);
         return with_checksum(body_of(d));
     }},
    // The format before this one: version 1, closed by the MD5 of everything before it.
    {"FormerFormatWithItsMd5Checksum",
     [](QByteArray d) {
         QByteArray body = body_of(d);
         body[8] = 1;
         return body + QCryptographicHash::hash(body, QCryptographicHash::Md5);
     }},
    {"OneEntryMoreThanItHoldsWithAValidChecksum",
     [](QByteArray d) {
         d[12] = static_cast<char>(d[12] + 1);
         return with_checksum(body_of(d));
     }},
    {"OneEntryFewerThanItHoldsWithAValidChecksum",
     [](QByteArray d) {
         d[12] = static_cast<char>(d[12] - 1);
         return with_checksum(body_of(d));
     }},
    {"TrailingBytesWithAValidChecksum", [](QByteArray d) { return with_checksum(body_of(d) + "xyz"); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, DigestCacheDamage, ::testing::ValuesIn(DAMAGE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DigestCacheTest, FilesGoneDropOutNewOnesAreAddedAndAnUnchangedStartWritesNothing)
{
    with_cache();
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("a.txt"))));
    // Listed before the folders that the cache already knows: the cache's order is not the
    // walk's any more until it is written again.
    write(QStringLiteral("b \u00f6.txt"), "bravo");
    write(QStringLiteral("new folder/n.txt"), "november");
    for (const QString &rel : {QStringLiteral("b \u00f6.txt"), QStringLiteral("new folder/n.txt")})
        set_mtime(rel, QDateTime::currentDateTime().addSecs(-3600));
    const Manifest reference = fresh();
    ASSERT_EQ(reference.size(), 6u);
    EXPECT_EQ(with_cache(), reference);

    for (int start = 0; start < 2; ++start) {
        updater::DigestCache cache = updater::DigestCache::load(cache_file_);
        ASSERT_EQ(cache.size(), reference.size());
        for (const auto &[rel, hash] : reference)
            EXPECT_NE(cache.find(rel.toStdString(), stamp_of(path(rel))), nullptr) << rel.toStdString();
        updater::DigestCache again = updater::DigestCache::load(cache_file_);
        EXPECT_EQ(updater::_manifest(root_, &again), reference);
        EXPECT_FALSE(again.changed()) << "start " << start;
    }
}

TEST_F(DigestCacheTest, RoomReservedForARunsFilesKeepsEveryEntryFindableAndOneEach)
{
    with_cache();
    const platform::FileStamp stamp = stamp_of(path(QStringLiteral("a.txt")));
    const auto digest_of = [](int i) {
        updater::DigestCache::Digest d{};
        d[0] = static_cast<unsigned char>(i);
        d[1] = static_cast<unsigned char>(i >> 8);
        return d;
    };
    for (const bool index_first : {false, true}) {
        updater::DigestCache cache = updater::DigestCache::load(cache_file_);
        const std::size_t before = cache.size();
        ASSERT_EQ(before, 5u);
        if (index_first) { // asked out of the written order: the index is built before the room
            ASSERT_NE(cache.find("sub dir/deep/c.dat", stamp_of(path(QStringLiteral("sub dir/deep/c.dat")))), nullptr);
        }
        cache.reserve(600);
        for (int i = 0; i < 600; ++i)
            cache.put("run/file_" + std::to_string(i) + ".bin", stamp, digest_of(i));
        cache.put("a.txt", stamp, digest_of(9999)); // an old entry replaced, not added
        cache.put("run/file_7.bin", stamp, digest_of(7));
        EXPECT_EQ(cache.size(), before + 600);
        for (int i = 0; i < 600; i += 37) {
            const updater::DigestCache::Digest *d = cache.find("run/file_" + std::to_string(i) + ".bin", stamp);
            ASSERT_NE(d, nullptr) << i;
            EXPECT_EQ(*d, digest_of(i));
        }
        ASSERT_TRUE(cache.save(cache_file_));
        const updater::DigestCache again = updater::DigestCache::load(cache_file_);
        EXPECT_EQ(again.size(), before + 600);
        ASSERT_NE(again.find("a.txt", stamp), nullptr);
        EXPECT_EQ(*again.find("a.txt", stamp), digest_of(9999));
        ASSERT_NE(again.find("run/file_599.bin", stamp), nullptr);
        EXPECT_EQ(*again.find("run/file_599.bin", stamp), digest_of(599));
        with_cache(); // back to the cache of the install alone for the next round
    }
}

TEST_F(DigestCacheTest, EachFileComesInTheManifestsOrderWithItsStampAndAStopLeavesNoFolderOpen)
{
    std::vector<QString> order;
    updater::_each_file(root_, [&](const QString &rel, const platform::FileStamp &stamp) {
        order.push_back(rel);
        const platform::FileStamp expected = stamp_of(path(rel));
        EXPECT_EQ(stamp.size, expected.size) << rel.toStdString();
        EXPECT_EQ(stamp.modified_ns, expected.modified_ns) << rel.toStdString();
        EXPECT_EQ(stamp.changed_ns, expected.changed_ns) << rel.toStdString();
        EXPECT_EQ(stamp.index, expected.index) << rel.toStdString();
    });
    EXPECT_EQ(order, updater::_manifest_paths(root_));

#ifdef Q_OS_LINUX
    // Stopped in the deepest folder, with every folder above it still being listed.
    const auto open_handles = [] {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
            .size();
    };
    const int before = open_handles();
    struct Stop {};
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(updater::_each_file(root_,
                                         [](const QString &rel, const platform::FileStamp &) {
                                             if (rel.endsWith(QStringLiteral("c.dat")))
                                                 throw Stop{};
                                         }),
                     Stop);
    }
    EXPECT_EQ(open_handles(), before);
#endif
}

TEST_F(DigestCacheTest, LinkedFileIsStampedByItsTarget)
{
    const QString link = QStringLiteral("sub dir/link to a");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("a.txt")), path(link)));
    with_cache();
    const platform::FileStamp before = stamp_of(path(QStringLiteral("a.txt")));
    wait_for_clock_after(before.changed_ns);
    const QDateTime mtime = QFileInfo(path(QStringLiteral("a.txt"))).lastModified();
    write(QStringLiteral("a.txt"), "ALPHA");
    set_mtime(QStringLiteral("a.txt"), mtime);

    const Manifest reference = fresh();
    const Manifest cached = with_cache();
    EXPECT_EQ(cached, reference);
    const auto linked = std::find_if(cached.begin(), cached.end(), [&](const auto &e) { return e.first == link; });
    ASSERT_NE(linked, cached.end());
    EXPECT_EQ(linked->second, QString::fromLatin1(QCryptographicHash::hash("ALPHA", QCryptographicHash::Md5).toHex()));
}

TEST_F(DigestCacheTest, EntryModifiedNoEarlierThanTheCacheWasWrittenIsNotTrusted)
{
    // A file modified in the same timestamp tick as the cache write may change again
    // unseen within that tick: its entry is racy and the file is read again.
    const platform::FileStamp s = stamp_of(path(QStringLiteral("a.txt")));
    updater::DigestCache cache;
    const updater::DigestCache::Digest d{};
    platform::FileStamp racy = s;
    racy.modified_ns = std::numeric_limits<std::int64_t>::max();
    cache.put("a.txt", s, d);
    cache.put("racy", racy, d);
    ASSERT_TRUE(cache.save(cache_file_));
    const std::int64_t written = stamp_of(cache_file_).modified_ns;

    const updater::DigestCache loaded = updater::DigestCache::load(cache_file_);
    EXPECT_NE(loaded.find("a.txt", s), nullptr);
    EXPECT_EQ(loaded.find("racy", racy), nullptr);
    platform::FileStamp at_write = s;
    at_write.modified_ns = written;
    updater::DigestCache again = loaded;
    again.put("a.txt", at_write, d);
    EXPECT_EQ(again.find("a.txt", at_write), nullptr);
}

TEST_F(DigestCacheTest, FilesTheRunWritesGetEntriesOfTheirContent)
{
    // Sizes around the hashing's and the receive's block sizes, and an empty file; then more
    // small files of different sizes than are hashed side by side at once.
    std::vector<std::pair<QString, QByteArray>> sent = {
        {QStringLiteral("a.txt"), "new alpha"},
        {QStringLiteral("new folder \u00e4/big.bin"), QByteArray(200000, 'b')},
        {QStringLiteral("new folder \u00e4/block.bin"), QByteArray(65536, 'c')},
        {QStringLiteral("zero"), QByteArray()}};
    const int many = 37;
    for (int i = 0; i < many; ++i)
        sent.emplace_back(QStringLiteral("many/%1.txt").arg(i),
                          QByteArray(i * 97 % 3000, static_cast<char>('a' + i % 26)));
    testupdate::ScriptedServer server([&](testupdate::ServerSide &side) {
        side.read_frame();
        for (const auto &[rel, content] : sent)
            side.file(rel, content);
        side.frame(R"({"type": "update_end"})");
    });
    updater::RunSetup setup;
    setup.exe_path = path(QStringLiteral("vorlan5-launcher")).toStdString();
    setup.host = "127.0.0.1";
    setup.port = server.port();
    setup.swap = [](const std::string &, const std::string &, const updater::StatusFn &) {};
    setup.digest_cache = cache_file_;
    int outcome = -2;
    updater::_abort_flag = false;
    updater::_run(setup, {}, {}, [&](int n) { outcome = n; });
    server.join();
    ASSERT_EQ(outcome, static_cast<int>(sent.size())); // files updated

    // A file written in the tick of the cache write is racy and not trusted yet; written
    // again once the clock has moved on, the cache trusts every entry the run gave it.
    std::int64_t newest = 0;
    for (const auto &[rel, content] : sent)
        newest = std::max(newest, stamp_of(path(rel)).modified_ns);
    wait_for_clock_after(newest);
    {
        updater::DigestCache again = updater::DigestCache::load(cache_file_);
        ASSERT_EQ(again.size(), 8u + many); // the five files of the fixture and the new ones
        ASSERT_TRUE(again.save(cache_file_));
    }
    const updater::DigestCache cache = updater::DigestCache::load(cache_file_);
    for (const auto &[rel, content] : sent) {
        const updater::DigestCache::Digest *known = cache.find(rel.toStdString(), stamp_of(path(rel)));
        ASSERT_NE(known, nullptr) << rel.toStdString();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(known->data()), 16),
                  QCryptographicHash::hash(content, QCryptographicHash::Md5))
            << rel.toStdString();
    }
    EXPECT_EQ(with_cache(), fresh());
}

} // namespace
