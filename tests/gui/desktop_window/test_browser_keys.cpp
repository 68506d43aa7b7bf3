// The keys of a browser window, as real key events on the web view's own widget.
#include "desktop_fixture.h"
#include "shell/browser.h"

namespace {

class BrowserKeys : public desktop::ActiveDesktopWindow {
protected:
    void press(Qt::Key key, Qt::KeyboardModifiers mods) { QTest::keyClick(target(), key, mods); }
};

} // namespace

TEST_F(BrowserKeys, AltArrowsGoBackAndForward)
{
    open_page("/desktop/first.php");
    open_page("/desktop/second.php");
    press(Qt::Key_Left, Qt::AltModifier);
    EXPECT_TRUE(wait_loaded("/desktop/first.php", 2));
    EXPECT_EQ(win->current_url(), shell::URL() + "/desktop/first.php");
    press(Qt::Key_Right, Qt::AltModifier);
    EXPECT_TRUE(wait_loaded("/desktop/second.php", 2));
    EXPECT_EQ(win->current_url(), shell::URL() + "/desktop/second.php");
}

TEST_F(BrowserKeys, F5AndCtrlRReload)
{
    open_page("/desktop/first.php");
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } cases[] = {{Qt::Key_F5, Qt::NoModifier}, {Qt::Key_R, Qt::ControlModifier}};
    int loads = 1;
    for (const auto &c : cases) {
        // A mark that only this document holds: a reload makes a new one without it.
        evaluate("window.__v5_test_mark = 1");
        press(c.key, c.mods);
        ASSERT_TRUE(wait_loaded("/desktop/first.php", ++loads)) << c.key;
        EXPECT_TRUE(
            testenv::wait_until([&] { return evaluate("typeof window.__v5_test_mark").toString() == "undefined"; }));
    }
}

TEST_F(BrowserKeys, CtrlPlusMinusAndZeroZoom)
{
    open_page("/desktop/first.php");
    const int width_at_100 = evaluate("window.innerWidth").toInt();
    const struct {
        Qt::Key key;
        double zoom;
    } steps[] = {{Qt::Key_Plus, 1.1},  {Qt::Key_Equal, 1.25}, {Qt::Key_Plus, 1.5},  {Qt::Key_Minus, 1.25},
                 {Qt::Key_Minus, 1.1}, {Qt::Key_Minus, 1.0},  {Qt::Key_Minus, 0.9}, {Qt::Key_Plus, 1.0},
                 {Qt::Key_Plus, 1.1},  {Qt::Key_0, 1.0}};
    for (const auto &s : steps) {
        press(s.key, Qt::ControlModifier);
        EXPECT_DOUBLE_EQ(win->zoomFactor(), s.zoom) << s.key;
        // The page itself is laid out at the new zoom.
        EXPECT_TRUE(testenv::wait_until([&] {
            return std::abs(evaluate("window.innerWidth").toInt() - width_at_100 / s.zoom) <= 2;
        })) << s.key
            << " innerWidth " << evaluate("window.innerWidth").toInt();
    }
}

TEST(ZoomSteps, StopAtTheEnds)
{
    EXPECT_DOUBLE_EQ(shell::next_zoom(1.0, +1), 1.1);
    EXPECT_DOUBLE_EQ(shell::next_zoom(1.0, -1), 0.9);
    EXPECT_DOUBLE_EQ(shell::next_zoom(5.0, +1), 5.0);
    EXPECT_DOUBLE_EQ(shell::next_zoom(0.25, -1), 0.25);
    // A zoom between levels moves to the next level, not by a step past it.
    EXPECT_DOUBLE_EQ(shell::next_zoom(1.17, +1), 1.25);
    EXPECT_DOUBLE_EQ(shell::next_zoom(1.17, -1), 1.1);
}
