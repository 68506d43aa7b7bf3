// The tray icon's image: the file when there is one, else the drawn fallback.
#include "shell/tray.h"
#include "test_env.h"

#include <QColor>
#include <QDir>
#include <gtest/gtest.h>

namespace {

const QColor BLACK(0, 0, 0, 255);
const QColor YELLOW(255, 224, 0, 255);

} // namespace

TEST(TrayIcon, FallbackIsABlackSquareWithAYellowBarAndSlantedBlock)
{
    const QImage img = shell::tray::_load_icon_image(testenv::home()); // no icon file there
    ASSERT_EQ(img.size(), QSize(64, 64));
    EXPECT_TRUE(img.hasAlphaChannel());

    struct Pixel {
        int x, y;
        bool yellow;
    } pixels[] = {
        {0, 0, false},
        {63, 63, false},
        {9, 10, false},
        {10, 9, false},
        {55, 15, false},
        {10, 22, false},
        {10, 10, true},
        {54, 10, true},
        {10, 21, true},
        {54, 21, true},
        {30, 15, true},
        // The quadrilateral (38,21) (54,21) (32,54) (16,54): inside, its corners, and either side.
        {33, 40, true},
        {46, 25, true},
        {24, 50, true},
        {16, 54, true},
        {32, 54, true},
        {20, 40, false},
        {45, 40, false},
        {36, 54, false},
        {12, 54, false},
        {24, 58, false},
    };
    for (const auto &p : pixels)
        EXPECT_EQ(img.pixelColor(p.x, p.y), p.yellow ? YELLOW : BLACK) << "pixel " << p.x << "," << p.y;

    // Only the two colours: no outline or smoothing of another colour.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const QColor c = img.pixelColor(x, y);
            ASSERT_TRUE(c == BLACK || c == YELLOW) << x << "," << y;
        }
}

TEST(TrayIcon, IconFileIsScaledTo64)
{
    QImage source(200, 100, QImage::Format_RGB32);
    source.fill(QColor(10, 200, 30));
    ASSERT_TRUE(source.save(testenv::home() + "/vorlan5_icon.png"));

    const QImage img = shell::tray::_load_icon_image(testenv::home());
    EXPECT_EQ(img.size(), QSize(64, 64));
    EXPECT_EQ(img.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(img.pixelColor(32, 32), QColor(10, 200, 30, 255));
}

// Beside the program in a build folder or a self-updating installation; the layout's
// resource folder (relative to the program's) in a package-managed one. Folder names with a
// blank and non-ASCII letters, as an installation prefix may have them.
TEST(TrayIcon, ResourceFolderIsBesideTheProgramElseTheInstalledOne)
{
    const QString prefix = testenv::home() + QString::fromUtf8("/pré fix");
    const QString program_dir = prefix + "/lib/vorlan5-launcher";
    const QString share_dir = prefix + "/share/vorlan5-launcher";
    const QString rel = "../../share/vorlan5-launcher";
    const struct {
        const char *name;
        bool beside, installed;
        QString installed_dir, expected;
    } cases[] = {
        {"icon beside the program only", true, false, rel, program_dir},
        {"icon in the installed folder only", false, true, rel, share_dir},
        {"icon in both: the program's folder wins", true, true, rel, program_dir},
        {"icon nowhere: the program's folder (drawn fallback)", false, false, rel, program_dir},
        {"no installed folder built in", false, true, QString(), program_dir},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(prefix).removeRecursively() || !QDir(prefix).exists());
        ASSERT_TRUE(QDir().mkpath(program_dir) && QDir().mkpath(share_dir));
        const QImage icon = shell::tray::fallback_icon_image();
        if (c.beside) {
            ASSERT_TRUE(icon.save(program_dir + "/vorlan5_icon.png"));
        }
        if (c.installed) {
            ASSERT_TRUE(icon.save(share_dir + "/vorlan5_icon.png"));
        }
        EXPECT_EQ(shell::tray::_resource_dir(program_dir, c.installed_dir).toStdString(), c.expected.toStdString());
    }
}
