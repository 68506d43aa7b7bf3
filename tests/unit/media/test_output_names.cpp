// Free output names: taken in the same step that puts a file there.
#include "media/output_names.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace output_names;

namespace {

QString make_file(const QString &path, const QByteArray &content)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
    return path;
}

TEST(OutputNames, StemsSuffixesAndCandidates)
{
    const struct {
        const char *path, *stem, *suffix;
    } cases[] = {
        {"/a/clip.final.mov", "clip.final", ".mov"}, {"/a/movie", "movie", ""}, {"/a/.profile", ".profile", ""},
        {"/a b/é x.mp4", "é x", ".mp4"},           {"/a/x.", "x", "."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(stem_of(QString::fromUtf8(c.path)), QString::fromUtf8(c.stem)) << c.path;
        EXPECT_EQ(suffix_of(QString::fromUtf8(c.path)), QString::fromUtf8(c.suffix)) << c.path;
    }
    EXPECT_EQ(underscore_numbered("x", ".mp3")(0), "x.mp3");
    EXPECT_EQ(underscore_numbered("x", ".mp3")(2), "x_2.mp3");
    EXPECT_EQ(underscore_numbered("movie_compressed", "")(1), "movie_compressed_1");
    EXPECT_EQ(parenthesised("clip.final", ".mp3")(1), "clip.final (1).mp3");
}

TEST(OutputNames, ClaimAndMoveSkipTakenNames)
{
    const QString dir = testenv::home() + "/dir with blank é";
    ASSERT_TRUE(QDir().mkpath(dir));
    make_file(dir + "/x.mp3", "old");
    const QString claimed = claim(dir, underscore_numbered("x", ".mp3"));
    EXPECT_EQ(claimed, dir + "/x_1.mp3");
    EXPECT_EQ(QFileInfo(claimed).size(), 0);
    EXPECT_EQ(testenv::read_file(dir + "/x.mp3"), "old"); // never written over

    const QString src = make_file(testenv::home() + "/new.bin", "new");
    const QString moved = move_into(src, dir, underscore_numbered("x", ".mp3"));
    EXPECT_EQ(moved, dir + "/x_2.mp3");
    EXPECT_EQ(testenv::read_file(moved), "new");
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(testenv::read_file(dir + "/x.mp3"), "old");

    // A folder that is not there: an error, not an endless search.
    EXPECT_THROW(claim(dir + "/missing", underscore_numbered("x", ".mp3")), std::runtime_error);
    const QString src2 = make_file(testenv::home() + "/new2.bin", "2");
    EXPECT_THROW(move_into(src2, dir + "/missing", underscore_numbered("x", ".mp3")), std::runtime_error);
    EXPECT_TRUE(QFileInfo::exists(src2));
}

TEST(OutputNames, RacingMoversNeverShareAName)
{
    // Many jobs finishing at once with the same stem and format: every file keeps its own
    // name and content.
    const QString dir = testenv::home() + "/out";
    ASSERT_TRUE(QDir().mkpath(dir));
    constexpr int N = 16;
    std::vector<QString> results(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i) {
        const QString src = make_file(testenv::home() + QStringLiteral("/src%1").arg(i), QByteArray::number(i));
        threads.emplace_back([&, i, src] { results[i] = move_into(src, dir, underscore_numbered("x", ".mp3")); });
    }
    for (auto &t : threads)
        t.join();
    QSet<QString> names;
    for (int i = 0; i < N; ++i) {
        names.insert(results[i]);
        EXPECT_EQ(testenv::read_file(results[i]), QByteArray::number(i));
    }
    EXPECT_EQ(names.size(), N);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), N);
}

} // namespace
