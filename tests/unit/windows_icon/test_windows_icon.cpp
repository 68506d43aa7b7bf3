// The launcher's Windows icon and version resource. The icon the build makes holds every
// size asked for, each a 32-bit PNG entry of that size with its transparency, the directory's
// offsets and lengths pointing at exactly those images; the tool refuses what it cannot make;
// the resource script compiles with windres and carries the icon and the version strings.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the icon file, the tool that makes such files and the compiled resource script, reading
// the binary formats byte by byte. The small helpers load a file, decode little-endian fields and
// run an external program with a time limit. An unreadable file comes back as an empty array, so
// the tests assert a minimum size before they index into icon data. The icon, the tool, windres
// and the script are located through macros set by the build.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The casts matter where char is signed: a byte such as 0x89 would otherwise be extended to a
// negative int and spoil the upper bits. The caller must make sure that both bytes exist.
int le16(const QByteArray &b, int at)
{
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

// The upper half is widened to quint32 before the shift, since a value of 0x8000 or more shifted
// by 16 would not fit in an int. The bytes 76 00 00 00 give 118.
quint32 le32(const QByteArray &b, int at)
{
    return static_cast<quint32>(le16(b, at)) | static_cast<quint32>(le16(b, at + 2)) << 16;
}

// Returns -1 when the program cannot be started, crashes or exceeds 60 seconds, which none of the
// expected exit codes equals. On a failed start or a timeout err stays untouched.
int run(const QString &program, const QStringList &args, QByteArray *err = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return -1;
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

TEST(WindowsIcon, HoldsEverySizeAsAPngEntryWithItsTransparency)
{
    const QByteArray ico = read_all(QStringLiteral(V5_ICO_FILE));
    ASSERT_GE(ico.size(), 6);
    EXPECT_EQ(le16(ico, 0), 0);
    EXPECT_EQ(le16(ico, 2), 1) << "not an icon";
    // The entries must appear in this order, because the loop below compares them by index.
    const std::vector<int> want = {16, 20, 24, 32, 40, 48, 64};
    ASSERT_EQ(le16(ico, 4), static_cast<int>(want.size()));
    const QImage source(QStringLiteral(V5_ICON_PNG));
    ASSERT_FALSE(source.isNull());
    ASSERT_TRUE(source.hasAlphaChannel());
    // The first image follows the 6-byte header and one 16-byte entry per size: 6 + 16 * 7 = 118.
    // From there next tracks where each following image has to begin.
    quint32 next = 6 + 16 * static_cast<quint32>(want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Within an entry, width and height are single bytes at 0 and 1, the planes are at 4, the
        // bit depth at 6, the data length at 8 and the data offset at 12. The second entry starts
        // at 22.
        const int e = 6 + 16 * static_cast<int>(i);
        SCOPED_TRACE(want[i]);
        EXPECT_EQ(static_cast<unsigned char>(ico[e]), want[i]);
        EXPECT_EQ(static_cast<unsigned char>(ico[e + 1]), want[i]);
        EXPECT_EQ(le16(ico, e + 4), 1);
        EXPECT_EQ(le16(ico, e + 6), 32);
        const quint32 size = le32(ico, e + 8);
        const quint32 offset = le32(ico, e + 12);
        EXPECT_EQ(offset, next) << "the images do not follow each other";
        ASSERT_LE(offset + size, static_cast<quint32>(ico.size()));
        next = offset + size;
        const QByteArray png = ico.mid(static_cast<int>(offset), static_cast<int>(size));
        EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage image = QImage::fromData(png, "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(want[i], want[i]));
        EXPECT_TRUE(image.hasAlphaChannel());
        // A transparent corner of the shipped image stays transparent.
        if (qAlpha(source.pixel(0, 0)) == 0) {
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        }
    }
    // Together with the offset check in the loop, this leaves no gap, overlap or tail in the file.
    EXPECT_EQ(next, static_cast<quint32>(ico.size())) << "bytes after the last image";
}

TEST(WindowsIcon, TheToolRefusesWhatItCannotMake)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out.ico"));
    // Exit code 1 stands for files that cannot be read or written, 2 for unusable arguments: a
    // size of 300 or 0, or no size at all.
    struct Case {
        QStringList args;
        int code;
    } cases[] = {
        {{dir.filePath(QStringLiteral("missing.png")), out, QStringLiteral("16")}, 1},
        {{QStringLiteral(V5_ICON_PNG), out, QStringLiteral("300")}, 2},
        {{QStringLiteral(V5_ICON_PNG), out, QStringLiteral("0")}, 2},
        {{QStringLiteral(V5_ICON_PNG), out}, 2},
        {{QStringLiteral(V5_ICON_PNG), dir.filePath(QStringLiteral("no/such/dir/out.ico")), QStringLiteral("16")}, 1},
    };
    for (const Case &c : cases) {
        QByteArray err;
        EXPECT_EQ(run(QStringLiteral(V5_MAKE_ICO), c.args, &err), c.code) << c.args.join(' ').toStdString();
        EXPECT_FALSE(err.isEmpty()) << "no reason given";
    }
    // This must precede the successful run below, which writes to the same path.
    EXPECT_FALSE(QFile::exists(out));
    // 256 is written as 0 in the directory.
    ASSERT_EQ(run(QStringLiteral(V5_MAKE_ICO), {QStringLiteral(V5_ICON_PNG), out, QStringLiteral("256")}), 0);
    const QByteArray ico = read_all(out);
    // A header and one entry take 6 + 16 = 22 bytes, which covers the offset field read at 18.
    ASSERT_GE(ico.size(), 22);
    EXPECT_EQ(ico[6], '\0');
    EXPECT_EQ(QImage::fromData(ico.mid(static_cast<int>(le32(ico, 18))), "PNG").size(), QSize(256, 256));
}

TEST(WindowsIcon, TheResourceScriptCompilesWithTheIconAndTheVersion)
{
    const QString windres = QStringLiteral(V5_WINDRES);
    if (windres.isEmpty())
        GTEST_SKIP() << "no windres (mingw-w64) here";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString res = dir.filePath(QStringLiteral("launcher.res"));
    QByteArray err;
    ASSERT_EQ(run(windres,
                  {QStringLiteral("-i"), QStringLiteral(V5_RC_FILE), QStringLiteral("-O"), QStringLiteral("res"),
                   QStringLiteral("-o"), res},
                  &err),
              0)
        << err.toStdString();
    const QByteArray compiled = read_all(res);
    // The icon's images, and the version strings in UTF-16.
    const QByteArray ico = read_all(QStringLiteral(V5_ICO_FILE));
    // The file must be longer than its 118 bytes of header and directory, so the first entry can
    // be read.
    ASSERT_GT(ico.size(), 6 + 16 * 7);
    const int first_offset = static_cast<int>(le32(ico, 6 + 12));
    // A compiled resource stores the images apart from their directory, so the search is for the
    // first image's bytes and not for the whole icon file.
    EXPECT_TRUE(compiled.contains(ico.mid(first_offset, static_cast<int>(le32(ico, 6 + 8)))));
    // QString::size() counts 16-bit units, hence the doubling. The terminating zero is left out,
    // so a match may also be part of a longer string.
    const auto utf16 = [](const QString &s) {
        return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
    };
    EXPECT_TRUE(compiled.contains(utf16(QStringLiteral("Vorlan5 Launcher"))));
    EXPECT_TRUE(compiled.contains(utf16(QStringLiteral(V5_PROJECT_VERSION))));
    EXPECT_TRUE(compiled.contains(utf16(QStringLiteral("vorlan5-launcher.exe"))));
}
