// The download operations of LauncherApi against a real downloads folder under a fresh HOME.
#include "core/paths.h"
#include "test_env.h"
#include "web/api.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The ASSERT needs a void function and on failure leaves only this helper, so the calling test
// runs on. The QFile destructor flushes and closes the file, so the bytes are on disk when the
// helper returns. The parent folder must already exist.
void write_file(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

// Sets a fixed time so that order tests need no waiting. Call it after the last write to the file,
// since a later write would replace the time. The file is opened because QFile::setFileTime works
// only on an open file, and ReadWrite keeps the content.
void set_mtime(const QString &path, qint64 secs_since_epoch)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(secs_since_epoch), QFileDevice::FileModificationTime));
}

// Hidden entries are included so that names such as ".profile" are counted and a leftover dot file
// would show up. A missing folder gives an empty list.
QStringList folder_entries()
{
    return QDir(core::downloads_dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Base of the tests here. GoogleTest builds a new fixture for each test, so each has its own api
// object, and SetUp then clears the disk state that earlier tests left behind.
class Downloads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Several tests count the folder's entries exactly or expect the first save to get its
        // plain name, so a file left from an earlier test would shift the counters and totals.
        QDir(core::data_dir()).removeRecursively();
        // This folder is not under the data folder, so it needs a removal of its own.
        QDir(outside()).removeRecursively();
    }
    static QString dl() { return core::downloads_dir(); }
    // The delete tests put their victim here. The "parent_references" case climbs with three "..",
    // so it reaches this folder only while the downloads folder lies three levels below the home
    // folder.
    static QString outside() { return testenv::home() + "/outside"; }
    LauncherApi api;
};

// ---- save_download: names --------------------------------------------------------------

struct NamingCase {
    const char *label;
    // Passed to save_download one after another within one test, so a repeated name meets the
    // files saved before it.
    std::vector<QString> given;
    std::vector<QString> written; // file names in the downloads folder, in order
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from Downloads.
class SaveNaming : public Downloads, public ::testing::WithParamInterface<NamingCase> {};

// For "report.pdf" given three times, save 0 finds the name free, save 1 gets "report (1).pdf" and
// save 2 gets "report (2).pdf".
TEST_P(SaveNaming, WritesTheExpectedNames)
{
    const auto &c = GetParam();
    // The loop indexes both lists by the same i, so unequal lengths must stop the test here.
    ASSERT_EQ(c.given.size(), c.written.size());
    for (size_t i = 0; i < c.given.size(); ++i) {
        // The content differs per save, so a path that still held an earlier save's bytes would
        // fail the comparison below.
        const QByteArray data = "content " + QByteArray::number(static_cast<int>(i));
        const QString path = api.save_download(c.given[i], QString::fromLatin1(data.toBase64()));
        EXPECT_EQ(path, QDir::toNativeSeparators(dl() + "/" + c.written[i])) << "save " << i;
        EXPECT_EQ(testenv::read_file(dl() + "/" + c.written[i]), data) << "save " << i;
    }
    // Catches files beyond the expected ones, such as a temporary file left after a save.
    EXPECT_EQ(folder_entries().size(), static_cast<int>(c.written.size()));
}

// The counter goes before the last dot, unless that dot is the first or last character of the
// name. Both slash kinds and a drive prefix are cut off; when nothing remains, as with "folder/",
// the name is "converted_file". An existing "(1)" is part of the stem and is not counted on, so a
// second "x (1).txt" becomes "x (1) (1).txt".
INSTANTIATE_TEST_SUITE_P(
    Api, SaveNaming,
    ::testing::Values(NamingCase{"counter_before_suffix",
                                 {"report.pdf", "report.pdf", "report.pdf"},
                                 {"report.pdf", "report (1).pdf", "report (2).pdf"}},
                      NamingCase{"no_suffix", {"notes", "notes"}, {"notes", "notes (1)"}},
                      NamingCase{"last_dot_only", {"a.tar.gz", "a.tar.gz"}, {"a.tar.gz", "a.tar (1).gz"}},
                      NamingCase{"leading_dot_is_no_suffix", {".profile", ".profile"}, {".profile", ".profile (1)"}},
                      NamingCase{"trailing_dot_is_no_suffix", {"name.", "name."}, {"name.", "name. (1)"}},
                      NamingCase{"relative_path", {"sub/dir/clip.mp4"}, {"clip.mp4"}},
                      NamingCase{"windows_path", {"C:\\Users\\me\\Videos\\clip.mp4"}, {"clip.mp4"}},
                      NamingCase{"drive_relative", {"D:clip.mp4"}, {"clip.mp4"}},
                      NamingCase{"climbing_path", {"../../../clip.mp4"}, {"clip.mp4"}},
                      NamingCase{"empty", {""}, {"converted_file"}},
                      NamingCase{"only_separators", {"folder/", "folder\\"}, {"converted_file", "converted_file (1)"}},
                      NamingCase{
                          "numbers_from_first_stem", {"x (1).txt", "x (1).txt"}, {"x (1).txt", "x (1) (1).txt"}}),
    [](const auto &info) { return std::string(info.param.label); });

// Any kind of entry takes a name, not just a regular file. The data only has to decode: "AAAA" is
// three zero bytes.
TEST_F(Downloads, ANameTakenByAFolderGetsACounter)
{
    ASSERT_TRUE(QDir().mkpath(dl() + "/clip.mp4"));
    const QString path = api.save_download("clip.mp4", "AAAA");
    EXPECT_EQ(path, QDir::toNativeSeparators(dl() + "/clip (1).mp4"));
    EXPECT_TRUE(QFileInfo(path).isFile());
}

TEST_F(Downloads, ADanglingLinkIsNotWrittenThrough)
{
    // Writing through a link would put the bytes wherever the link points.
    ASSERT_TRUE(QDir().mkpath(dl()));
    const QString target = testenv::home() + "/target-of-link";
    // The target is never created, so the link dangles. An existence check that follows links
    // would call "clip.mp4" free, and opening it for writing would then create the target.
    ASSERT_TRUE(QFile::link(target, dl() + "/clip.mp4"));
    const QString path = api.save_download("clip.mp4", "AAAA");
    EXPECT_EQ(path, QDir::toNativeSeparators(dl() + "/clip (1).mp4"));
    EXPECT_FALSE(QFileInfo::exists(target));
}

// ---- save_download: base64 ---------------------------------------------------------------

struct Base64Case {
    const char *label;
    QString text;
    bool ok;
    // Compared only when ok is true; refused texts leave it empty.
    QByteArray bytes;
};

class SaveBase64 : public Downloads, public ::testing::WithParamInterface<Base64Case> {};

// Empty text counts as valid and must give an existing file of zero bytes, while a refused text
// must give no path and no file.
TEST_P(SaveBase64, DecodesOrLeavesNoFile)
{
    const auto &c = GetParam();
    const QString path = api.save_download("data.bin", c.text);
    if (c.ok) {
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(testenv::read_file(path), c.bytes);
    } else {
        // QString() also compares equal to an empty string, so this accepts a null or an empty
        // result.
        EXPECT_EQ(path, QString());
        // The folder itself may exist; what must not remain is an entry in it, not even a partly
        // written one.
        EXPECT_TRUE(folder_entries().isEmpty()) << folder_entries().join(",").toStdString();
    }
}

// Characters outside the alphabet are skipped before groups are counted, and data ends at the
// first complete padding: "QQ==QUJD" gives "A" and the rest is ignored. An unfinished group is
// refused: "aGVsbG8" leaves three characters without "=", and "Q*==" leaves a single character,
// whose 6 bits cannot make a byte. The binary case passes its length 6 because its first byte is
// zero, which would end a plain literal.
INSTANTIATE_TEST_SUITE_P(
    Api, SaveBase64,
    ::testing::Values(Base64Case{"plain", "aGVsbG8=", true, "hello"},
                      Base64Case{"outside_alphabet_skipped", " aG*Vs\nbG\r\n8=\t", true, "hello"},
                      Base64Case{"binary", "AP8Q/+7/", true, QByteArray("\x00\xff\x10\xff\xee\xff", 6)},
                      Base64Case{"complete_padding_ends_data", "QQ==QUJD", true, "A"},
                      Base64Case{"extra_padding", "aGVsbG8==", true, "hello"}, Base64Case{"empty", "", true, ""},
                      Base64Case{"missing_padding", "aGVsbG8", false, {}},
                      Base64Case{"short_padding", "QQ=", false, {}}, Base64Case{"one_char_over", "QUJDR", false, {}},
                      Base64Case{"only_padding_chars_left", "Q*==", false, {}}),
    [](const auto &info) { return std::string(info.param.label); });

// Twenty threads share one api object and ask for the same name. Looking for a free name and then
// creating it as two separate steps would let two threads pick the same one.
TEST_F(Downloads, ConcurrentSavesOfOneNameGetDistinctFiles)
{
    constexpr int N = 20;
    // Sized before the threads start, so each thread writes its own element without a lock and the
    // vector never reallocates under them.
    std::vector<QString> paths(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i)
        threads.emplace_back([&, i] {
            const QByteArray data = QByteArray("payload-") + QByteArray::number(i);
            paths[i] = api.save_download("same.bin", QString::fromLatin1(data.toBase64()));
        });
    // The paths may be read only after every thread has been joined.
    for (auto &t : threads)
        t.join();

    QSet<QString> distinct;
    for (int i = 0; i < N; ++i) {
        ASSERT_FALSE(paths[i].isEmpty()) << "save " << i;
        distinct.insert(paths[i]);
        // Each file holds exactly its own save's bytes: no two saves shared a file.
        EXPECT_EQ(testenv::read_file(paths[i]), QByteArray("payload-") + QByteArray::number(i));
    }
    EXPECT_EQ(distinct.size(), N);
    EXPECT_EQ(folder_entries().size(), N);
}

// ---- get_existing_downloads --------------------------------------------------------------

TEST_F(Downloads, ListingOfAMissingFolderCreatesItAndIsEmpty)
{
    EXPECT_TRUE(api.get_existing_downloads().isEmpty());
    EXPECT_TRUE(QFileInfo(dl()).isDir());
}

// The expected order, newest, middle, old, differs from the order by name, by creation and by
// size, so only sorting by modification time gives it.
TEST_F(Downloads, ListingIsNewestFirstWithFoldersSkipped)
{
    ASSERT_TRUE(QDir().mkpath(dl() + "/a-folder"));
    write_file(dl() + "/old.txt", "1");
    write_file(dl() + "/newest.txt", "22");
    write_file(dl() + "/middle.txt", "333");
    set_mtime(dl() + "/old.txt", 1'600'000'000);
    set_mtime(dl() + "/newest.txt", 1'700'000'000);
    set_mtime(dl() + "/middle.txt", 1'650'000'000);

    const QVariantList list = api.get_existing_downloads();
    // The loop below indexes three entries, so a shorter list has to stop the test.
    ASSERT_EQ(list.size(), 3);
    const QStringList names = {"newest.txt", "middle.txt", "old.txt"};
    const qlonglong sizes[] = {2, 3, 1};
    for (int i = 0; i < 3; ++i) {
        const QVariantMap m = list[i].toMap();
        EXPECT_EQ(m.value("name").toString(), names[i]);
        EXPECT_EQ(m.value("path").toString(), QDir::toNativeSeparators(dl() + "/" + names[i]));
        EXPECT_EQ(m.value("size").toLongLong(), sizes[i]);
        // QVariantMap returns its keys sorted, so this checks for exactly these three fields,
        // whatever order they were inserted in.
        EXPECT_EQ(m.keys(), (QStringList{"name", "path", "size"}));
    }
}

// Files with the same time must stay in the order in which the folder is read, so the sort has to
// be stable.
TEST_F(Downloads, EqualTimesKeepTheListingOrder)
{
    const QStringList names = {"e1", "e2", "e3", "e4", "e5", "e6"};
    ASSERT_TRUE(QDir().mkpath(dl()));
    for (const auto &n : names) {
        write_file(dl() + "/" + n, "x");
        set_mtime(dl() + "/" + n, 1'650'000'000);
    }
    // One later file proves that sorting takes place; without it an unsorted list would pass too.
    write_file(dl() + "/newer", "x");
    set_mtime(dl() + "/newer", 1'660'000'000);

    QStringList listing_order;
    // The reading order depends on the file system and need not be alphabetical, so it is taken
    // from the folder itself, after the last file is written because new entries could change it.
    for (const auto &e : fs::directory_iterator(fs::u8path(dl().toStdString())))
        if (e.path().filename() != "newer")
            listing_order << QString::fromStdString(e.path().filename().u8string());

    QStringList got;
    for (const auto &v : api.get_existing_downloads())
        got << v.toMap().value("name").toString();
    EXPECT_EQ(got, QStringList{"newer"} + listing_order);
}

// An entry that cannot be read is passed over (and traced); the rest are still listed.
TEST_F(Downloads, AnEntryThatCannotBeReadIsSkippedAndTheRestListed)
{
    ASSERT_TRUE(QDir().mkpath(dl()));
    write_file(dl() + "/older.txt", "1");
    write_file(dl() + "/newer.txt", "22");
    set_mtime(dl() + "/older.txt", 1'600'000'000);
    set_mtime(dl() + "/newer.txt", 1'700'000'000);
    ASSERT_TRUE(QFile::link(testenv::home() + "/nowhere", dl() + "/dangling.txt"));
    // The targets are relative, so they resolve inside the downloads folder and the two links
    // point at each other. Following them ends in a loop error, a different failure from the
    // missing target above.
    ASSERT_TRUE(QFile::link("loop-b", dl() + "/loop-a"));
    ASSERT_TRUE(QFile::link("loop-a", dl() + "/loop-b"));

    testing::internal::CaptureStdout();
    const QVariantList list = api.get_existing_downloads();
    const std::string out = testing::internal::GetCapturedStdout();
    QStringList names;
    for (const QVariant &v : list)
        names << v.toMap().value("name").toString();
    EXPECT_EQ(names, (QStringList{"newer.txt", "older.txt"}));
    const QStringList lines = QString::fromStdString(out).split('\n', Qt::SkipEmptyParts);
    for (const QString bad : {"/dangling.txt", "/loop-a", "/loop-b"}) {
        // Exactly one line per bad entry: it is neither dropped silently nor reported twice.
        const auto traced = std::count_if(lines.begin(), lines.end(), [&](const QString &l) {
            return l.startsWith("[DOWNLOAD] scan error: ") && l.contains(dl() + bad);
        });
        EXPECT_EQ(traced, 1) << bad.toStdString() << "\n" << out;
    }
}

// ---- delete_download ---------------------------------------------------------------------

TEST_F(Downloads, DeletesAListedFileAndTracesIt)
{
    const QString path = api.save_download("gone.txt", "Z29uZQ==");
    ASSERT_FALSE(path.isEmpty());
    testing::internal::CaptureStdout();
    const bool ok = api.delete_download(path);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_NE(out.find("[DOWNLOAD] deleted " + path.toStdString() + "\n"), std::string::npos) << out;
}

// The folder is made first, so the false result comes from the missing file and not from a missing
// folder.
TEST_F(Downloads, DeletingAMissingFileGivesFalse)
{
    ASSERT_TRUE(QDir().mkpath(dl()));
    EXPECT_FALSE(api.delete_download(dl() + "/never-there.txt"));
}

// The path lies inside the downloads folder, so the attempt is traced, unlike the refusals in
// DeleteEscape. The folder is empty on purpose: a removal call that also accepts empty folders
// would delete it.
TEST_F(Downloads, DeletingAFolderFailsAndIsTraced)
{
    ASSERT_TRUE(QDir().mkpath(dl() + "/inner"));
    testing::internal::CaptureStdout();
    const bool ok = api.delete_download(dl() + "/inner");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(QFileInfo(dl() + "/inner").isDir());
    EXPECT_NE(out.find("[DOWNLOAD] delete failed: "), std::string::npos) << out;
}

// Every way out of the downloads folder is refused and leaves the victim in place.
struct EscapeCase {
    const char *label;
    // Called once the downloads folder and the victim exist, and may add links to the downloads
    // folder before it returns the path to delete.
    std::function<QString(const QString &dl, const QString &victim)> make_path;
};

class DeleteEscape : public Downloads, public ::testing::WithParamInterface<EscapeCase> {};

// Both the result and the victim's content are checked, since a false result alone would not show
// that the file survived.
TEST_P(DeleteEscape, GivesFalseAndDeletesNothing)
{
    ASSERT_TRUE(QDir().mkpath(dl()));
    ASSERT_TRUE(QDir().mkpath(outside()));
    const QString victim = outside() + "/victim.txt";
    write_file(victim, "keep me");
    const QString path = GetParam().make_path(dl(), victim);
    testing::internal::CaptureStdout();
    const bool ok = api.delete_download(path);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(testenv::read_file(victim), "keep me");
    // A refused path stays silent, whereas a failed delete inside the folder prints "delete
    // failed".
    EXPECT_EQ(out, "") << "nothing is traced for a path outside the folder";
}

// The cases leave the folder by a direct path, by "..", by a relative path taken from the current
// directory, and by links. The last names the folder itself, which does not count as a file inside
// it.
INSTANTIATE_TEST_SUITE_P(
    Api, DeleteEscape,
    ::testing::Values(
        EscapeCase{"outside", [](const QString &, const QString &victim) { return victim; }},
        EscapeCase{"parent_references",
                   [](const QString &dl, const QString &) { return dl + "/../../../outside/victim.txt"; }},
        EscapeCase{"relative_from_elsewhere",
                   [](const QString &, const QString &victim) { return QDir::current().relativeFilePath(victim); }},
        EscapeCase{"link_to_a_file_outside",
                   [](const QString &dl, const QString &victim) {
                       QFile::link(victim, dl + "/link.txt");
                       return dl + "/link.txt";
                   }},
        EscapeCase{"link_to_a_folder_outside",
                   [](const QString &dl, const QString &victim) {
                       // Here the last step is an ordinary file and only the folder before it is a
                       // link, so checking just the final entry for a link would miss it.
                       QFile::link(QFileInfo(victim).path(), dl + "/linked-folder");
                       return dl + "/linked-folder/victim.txt";
                   }},
        // Past a step that does not exist, ".." used to be collapsed as text, and the link
        // after it was then followed out of the folder.
        EscapeCase{"missing_step_then_parent_then_link_to_a_folder_outside",
                   [](const QString &dl, const QString &victim) {
                       // "no-such-folder" must stay uncreated, because the missing step is what
                       // this case is about.
                       QFile::link(QFileInfo(victim).path(), dl + "/dirlink");
                       return dl + "/no-such-folder/../dirlink/victim.txt";
                   }},
        EscapeCase{"missing_step_then_parent_then_link_to_a_file_outside",
                   [](const QString &dl, const QString &victim) {
                       // Same missing step, but now the link is the last part of the path.
                       QFile::link(victim, dl + "/filelink");
                       return dl + "/no-such-folder/../filelink";
                   }},
        EscapeCase{"the_folder_itself", [](const QString &dl, const QString &) { return dl; }}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(Downloads, SiblingWithTheSamePrefixIsKept)
{
    // "Downloads2" begins with "Downloads" but is not inside it.
    ASSERT_TRUE(QDir().mkpath(dl()));
    ASSERT_TRUE(QDir().mkpath(dl() + "2"));
    write_file(dl() + "2/file.txt", "keep me");
    // A plain text comparison with the folder's path would accept this one, so the match has to
    // end at a separator.
    EXPECT_FALSE(api.delete_download(dl() + "2/file.txt"));
    EXPECT_TRUE(QFileInfo::exists(dl() + "2/file.txt"));
}

// The path is resolved first, and the resolved file is both checked against the folder and
// deleted. Removing just the link would leave "real.txt" in place and fail the last check.
TEST_F(Downloads, ALinkInsideTheFolderToAFileInsideRemovesThatFile)
{
    ASSERT_TRUE(QDir().mkpath(dl()));
    write_file(dl() + "/real.txt", "x");
    ASSERT_TRUE(QFile::link(dl() + "/real.txt", dl() + "/alias.txt"));
    EXPECT_TRUE(api.delete_download(dl() + "/alias.txt"));
    EXPECT_FALSE(QFileInfo::exists(dl() + "/real.txt"));
}

} // namespace
