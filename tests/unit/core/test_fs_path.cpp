#include "core/fs_path.h"

#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

class FsPathName : public ::testing::TestWithParam<QString> {};

TEST_P(FsPathName, RoundTripsAndNamesTheSameFileAsQFile)
{
    const QString path = testenv::home() + QLatin1Char('/') + GetParam();
    EXPECT_EQ(core::from_fs_path(core::to_fs_path(path)), path);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
    file.write("x");
    file.close();
    EXPECT_TRUE(fs::is_regular_file(core::to_fs_path(path)));

    // What the file system lists comes back as the same QString.
    bool listed = false;
    for (const auto &entry : fs::directory_iterator(core::to_fs_path(testenv::home())))
        listed = listed || core::from_fs_path(entry.path()) == path;
    EXPECT_TRUE(listed);
}

INSTANTIATE_TEST_SUITE_P(Names, FsPathName,
                         ::testing::Values(QStringLiteral("plain.txt"), QStringLiteral("two  blanks .mp4"),
                                           QStringLiteral("caf\u00e9 \u00fcber.txt"),
                                           QStringLiteral("\u0436\u0443\u0440\u043d\u0430\u043b.log"),
                                           QString::fromUtf8("\xF0\x9F\x98\x80 \xE6\xBC\xA2\xE5\xAD\x97.png")));

TEST(FsPath, EmptyStaysEmpty)
{
    EXPECT_TRUE(core::to_fs_path(QString()).empty());
    EXPECT_TRUE(core::from_fs_path(fs::path()).isEmpty());
}

TEST(FsPath, NativeFormIsUtf8OrWide)
{
    const QString name = QStringLiteral("\u00e9");
#ifdef Q_OS_WIN
    EXPECT_EQ(core::to_fs_path(name).native(), std::wstring(L"\u00e9"));
#else
    EXPECT_EQ(core::to_fs_path(name).native(), std::string("\xC3\xA9"));
#endif
}

#ifndef Q_OS_WIN
// In a Latin-1 locale (de_DE.ISO-8859-1, say) Qt names files in the locale's codec, not in
// UTF-8: a file that QFile wrote would not be found through std::filesystem, nor the other
// way round. Setting the codec here stands in for such a locale, which this machine may lack.
TEST(FsPath, QFileAndFilesystemAgreeInALatin1Locale)
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    const QString name = QStringLiteral("r\u00e9sum\u00e9 \u00fc.txt");
    const QString path = testenv::home() + QLatin1Char('/') + name;
    ASSERT_NE(QFile::encodeName(path), path.toUtf8());

    core::use_utf8_file_names();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(fs::is_regular_file(core::to_fs_path(path)));
    std::ofstream(core::to_fs_path(path + QStringLiteral(".2")));
    EXPECT_TRUE(QFile::exists(path + QStringLiteral(".2")));
    EXPECT_TRUE(QDir(testenv::home()).entryList(QDir::Files).contains(name));
}
#endif
