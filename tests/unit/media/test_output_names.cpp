// Free output names: taken in the same step that puts a file there.
#include "media/output_names.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace output_names;

namespace {

// Writes over a file that is already there. The data is flushed when `f` is destroyed on return,
// so the caller can read or move the file at once. The check is an EXPECT because ASSERT can't be
// used in a function that returns a value.
QString make_file(const QString &path, const QByteArray &content)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
    return path;
}

// Both rules cut at the last dot and leave a name whose only dot is the leading one whole. They
// part on a trailing dot: for "x." the media rule gives "x" and ".", the download rule keeps "x."
// as the stem with no extension.
TEST(OutputNames, SplitsAtTheLastDotByEachRule)
{
    // The media rows are full paths, of which only the last component counts. In "..a" the last
    // dot is not the first character, so the download rule does cut there and leaves "." as the
    // stem.
    const struct {
        const char *path, *stem, *ext;
        Split rule;
    } cases[] = {
        {"/a/clip.final.mov", "clip.final", ".mov", Split::media},
        {"/a/movie", "movie", "", Split::media},
        {"/a/.profile", ".profile", "", Split::media},
        {"/a b/\xc3\xa9 x.mp4", "\xc3\xa9 x", ".mp4", Split::media},
        {"/a/x.", "x", ".", Split::media},
        {"/a/a.tar.gz", "a.tar", ".gz", Split::media},
        {"report.pdf", "report", ".pdf", Split::download},
        {"notes", "notes", "", Split::download},
        {".bashrc", ".bashrc", "", Split::download},
        {"x.", "x.", "", Split::download},
        {"a.tar.gz", "a.tar", ".gz", Split::download},
        {"..a", ".", ".a", Split::download},
        {"d\xc3\xa9j\xc3\xa0 vu .m p3", "d\xc3\xa9j\xc3\xa0 vu ", ".m p3", Split::download},
    };
    for (const auto &c : cases) {
        const NameParts parts = split_name(QString::fromUtf8(c.path), c.rule);
        EXPECT_EQ(parts.stem, QString::fromUtf8(c.stem)) << c.path;
        EXPECT_EQ(parts.ext, QString::fromUtf8(c.ext)) << c.path;
        // `stem_of` and `suffix_of` are held to the media rule, so the download rows are left out
        // of this comparison.
        if (c.rule == Split::media) {
            EXPECT_EQ(stem_of(QString::fromUtf8(c.path)), parts.stem);
            EXPECT_EQ(suffix_of(QString::fromUtf8(c.path)), parts.ext);
        }
    }
}

// Each pattern is a function from the attempt number to a name. Attempt 0 is the plain name, and
// later numbers go between stem and extension, or at the end when the extension is empty.
TEST(OutputNames, CandidatePatterns)
{
    EXPECT_EQ(underscore_numbered("x", ".mp3")(0), "x.mp3");
    EXPECT_EQ(underscore_numbered("x", ".mp3")(2), "x_2.mp3");
    EXPECT_EQ(underscore_numbered("movie_compressed", "")(1), "movie_compressed_1");
    EXPECT_EQ(parenthesised("clip.final", ".mp3")(0), "clip.final.mp3");
    EXPECT_EQ(parenthesised("clip.final", ".mp3")(1), "clip.final (1).mp3");
    EXPECT_EQ(parenthesised("notes", "")(12), "notes (12)");
}

// A saved download: the name itself, then "{stem} ({n}){ext}" from the first stem.
TEST(OutputNames, DownloadNamesCountInBrackets)
{
    const QString dir = testenv::home() + QStringLiteral("/down \u00e9");
    ASSERT_TRUE(QDir().mkpath(dir));
    // The expected names depend on their order. Nothing is deleted between claims, so the first
    // "report.pdf" gets the plain name, the second finds it taken and gets (1), the third gets
    // (2).
    const struct {
        const char *name;
        std::vector<const char *> expected;
    } cases[] = {
        {"report.pdf", {"report.pdf", "report (1).pdf", "report (2).pdf"}},
        {"notes", {"notes", "notes (1)"}},
        {".env", {".env", ".env (1)"}},
        {"a.tar.gz", {"a.tar.gz", "a.tar (1).gz"}},
        {"x.", {"x.", "x. (1)"}},
        {"\xd0\xb6 \xc3\xbc.mp4", {"\xd0\xb6 \xc3\xbc.mp4", "\xd0\xb6 \xc3\xbc (1).mp4"}},
    };
    for (const auto &c : cases) {
        for (const char *want : c.expected) {
            const QString path = claim_download(dir, QString::fromUtf8(c.name));
            EXPECT_EQ(path, dir + QLatin1Char('/') + QString::fromUtf8(want));
            // A claim must leave a real file behind; that file is what makes the next round skip
            // the name.
            EXPECT_TRUE(QFileInfo(path).isFile());
        }
    }
    // A finished file moved in takes the next free name the same way.
    const QString src = make_file(testenv::home() + "/part", "done");
    // The plain name and numbers 1 and 2 were claimed in the loop above, so 3 is the first one
    // free.
    EXPECT_EQ(move_download(src, dir, "report.pdf"), dir + "/report (3).pdf");
    EXPECT_EQ(testenv::read_file(dir + "/report (3).pdf"), "done");
}

constexpr int RACERS = 16;

// Runs take(i) for every racer on a thread of its own, all at once; gives what each took.
std::vector<QString> race(const std::function<QString(int i)> &take)
{
    // Sized before any thread starts, so each one writes to its own element and no lock is needed.
    // Growing the vector from the threads would move elements while others write to them.
    std::vector<QString> results(RACERS);
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop goes on changing it while threads start. `take`
    // and `results` can be references, since the threads are all joined before the function
    // returns.
    for (int i = 0; i < RACERS; ++i)
        threads.emplace_back([&, i] { results[i] = take(i); });
    for (auto &t : threads)
        t.join();
    return results;
}

// Odd racers use the bracket pattern and even ones the underscore pattern. The two groups meet on
// "same name.mp4", and afterwards each contends within its own series of numbered names.
TEST(OutputNames, RacingClaimsNeverShareAName)
{
    const QString dir = testenv::home() + "/claims";
    ASSERT_TRUE(QDir().mkpath(dir));
    // Both patterns start from the same first name.
    const std::vector<QString> results = race([&](int i) {
        return i % 2 ? claim_download(dir, QStringLiteral("same name.mp4"))
                     : claim(dir, underscore_numbered(QStringLiteral("same name"), QStringLiteral(".mp4")));
    });
    const QSet<QString> names(results.begin(), results.end());
    // A set drops duplicates, so 16 entries mean 16 different names. The count of files below then
    // shows that no claim left an additional file in the folder.
    EXPECT_EQ(names.size(), RACERS);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), RACERS);
}

// Follows one folder through its states: x.mp3 is taken at the start, the claim then takes x_1,
// and the move has to go on to x_2.
TEST(OutputNames, ClaimAndMoveSkipTakenNames)
{
    const QString dir = testenv::home() + "/dir with blank é";
    ASSERT_TRUE(QDir().mkpath(dir));
    make_file(dir + "/x.mp3", "old");
    const QString claimed = claim(dir, underscore_numbered("x", ".mp3"));
    EXPECT_EQ(claimed, dir + "/x_1.mp3");
    // A claimed file is an empty placeholder that holds the name until the caller writes to it.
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
    // When a move fails the source must still be there, or the finished work would be lost.
    EXPECT_TRUE(QFileInfo::exists(src2));
}

TEST(OutputNames, RacingMoversNeverShareAName)
{
    // Many jobs finishing at once with the same stem and format: every file keeps its own
    // name and content.
    const QString dir = testenv::home() + "/out";
    ASSERT_TRUE(QDir().mkpath(dir));
    std::vector<QString> sources;
    // Each source holds its own index as content, which lets the check after the race tell whether
    // result `i` really is file `i` and not one that another mover put in its place.
    for (int i = 0; i < RACERS; ++i)
        sources.push_back(make_file(testenv::home() + QStringLiteral("/src%1").arg(i), QByteArray::number(i)));
    const std::vector<QString> results =
        race([&](int i) { return move_into(sources[i], dir, underscore_numbered("x", ".mp3")); });
    QSet<QString> names;
    for (int i = 0; i < RACERS; ++i) {
        names.insert(results[i]);
        EXPECT_EQ(testenv::read_file(results[i]), QByteArray::number(i));
    }
    EXPECT_EQ(names.size(), RACERS);
    // As many files as movers: nothing was replaced, and no placeholder or half-moved file remains
    // under a visible name.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), RACERS);
}

} // namespace
