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
        {0, 0, false},   {63, 63, false}, {9, 10, false},  {10, 9, false},  {55, 15, false}, {10, 22, false},
        {10, 10, true},  {54, 10, true},  {10, 21, true},  {54, 21, true},  {30, 15, true},
        // The quadrilateral (38,21) (54,21) (32,54) (16,54): inside, its corners, and either side.
        {33, 40, true},  {46, 25, true},  {24, 50, true},  {16, 54, true},  {32, 54, true},
        {20, 40, false}, {45, 40, false}, {36, 54, false}, {12, 54, false}, {24, 58, false},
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
